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

// A stock type whose available sheets were all in use when a part that fits
// it was still to be placed.
struct ExhaustedStock {
  std::string stock_type_id;
  std::uint32_t available_quantity = 0;
  bool operator==(const ExhaustedStock&) const = default;
};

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
    // The part fits a stock type, but every such type's available sheets
    // were in use (and no open sheet had room): more sheets would place it.
    StockExhausted = 8,
  };
  Kind kind = Kind::Cancelled;
  std::optional<IrregularGeometryError> geometry;  // Geometry
  std::optional<CandidateCacheError> cache;        // CandidateCache
  std::vector<std::string> messages;               // InvalidProgram, InvalidLayout
  std::string detail;                              // NoFeasiblePlacement: instance id; Overflow: context
  std::vector<ExhaustedStock> exhausted;           // StockExhausted, in stock type order
  bool operator==(const IrregularDecodeError&) const = default;

  static IrregularDecodeError from_geometry(IrregularGeometryError error);
  static IrregularDecodeError invalid_program(std::vector<std::string> messages);
  static IrregularDecodeError cancelled();
  static IrregularDecodeError budget_exceeded();
  static IrregularDecodeError candidate_cache(CandidateCacheError error);
  static IrregularDecodeError no_feasible_placement(std::string instance_id);
  static IrregularDecodeError overflow(std::string context);
  static IrregularDecodeError invalid_layout(std::vector<std::string> messages);
  static IrregularDecodeError stock_exhausted(std::vector<ExhaustedStock> exhausted);
};

// True for the errors of a decode that left a part unplaced: no stock type
// takes it, or the available sheets of those that do ran out.
bool left_part_unplaced(const IrregularDecodeError& error);

// The geometry error's message, "invalid convex placement program: {}",
// "irregular decode cancelled", "irregular decode budget exceeded", the cache
// error's message, "no feasible placement exists for part instance {}",
// "convex decoder overflow while {}",
// "convex decoder generated an invalid layout: {}" (lists joined by "; ") or
// "the available sheets ran out before all parts were placed ({})" with the
// exhausted stock types and their available quantities as "S: 4, T: 2".
std::string describe(const IrregularDecodeError& error);

}  // namespace nesting
