// The error of the polygon contact decoder and of the packing analysis it
// builds for its output: one value per way a decode can fail, each with its
// fixed message, so a caller can show the text or react to the kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nesting_irregular/candidate_cache.hpp"
#include "nesting_irregular/prepared_geometry.hpp"

namespace nesting {

struct IrregularDecodeError {
  enum class Kind : std::uint8_t {
    Geometry = 0,
    InvalidProgram = 1,
    Cancelled = 2,
    BudgetExceeded = 3,
    CandidateCache = 4,
    NoFeasiblePlacement = 5,
    Overflow = 6,
    InvalidLayout = 7,
  };
  Kind kind = Kind::Cancelled;
  std::optional<IrregularGeometryError> geometry;  // Geometry
  std::optional<CandidateCacheError> cache;        // CandidateCache
  std::vector<std::string> messages;               // InvalidProgram, InvalidLayout
  std::string detail;                              // NoFeasiblePlacement: instance id; Overflow: context
  bool operator==(const IrregularDecodeError&) const = default;

  static IrregularDecodeError from_geometry(IrregularGeometryError error);
  static IrregularDecodeError invalid_program(std::vector<std::string> messages);
  static IrregularDecodeError cancelled();
  static IrregularDecodeError budget_exceeded();
  static IrregularDecodeError candidate_cache(CandidateCacheError error);
  static IrregularDecodeError no_feasible_placement(std::string instance_id);
  static IrregularDecodeError overflow(std::string context);
  static IrregularDecodeError invalid_layout(std::vector<std::string> messages);
};

// The geometry error's message, "invalid convex placement program: {}",
// "irregular decode cancelled", "irregular decode budget exceeded", the cache
// error's message, "no feasible placement exists for part instance {}",
// "convex decoder overflow while {}" or
// "convex decoder generated an invalid layout: {}" (lists joined by "; ").
std::string describe(const IrregularDecodeError& error);

}  // namespace nesting
