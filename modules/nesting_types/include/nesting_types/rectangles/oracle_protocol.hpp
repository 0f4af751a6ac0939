// The two documents of one exchange with an external oracle program: the
// residual request that describes the current layout, the parts taken out
// of it and the sheets that stay, and the response that proposes complete
// candidates (part order, rotated parts, per-part sheet and position hints)
// with an optional bound proof. Plain records; parts are named by their
// instance ids and sheets by their index in the current layout.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "nesting_types/rectangles/nesting_project.hpp"
#include "nesting_types/rectangles/optimality.hpp"

namespace nesting {

inline constexpr const char* kOracleProtocol = "veltrix.nesting.residual.v1";

// The rectangle a part occupies on a fixed sheet.
struct ExternalFixedPlacement {
  std::string part_id;
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool operator==(const ExternalFixedPlacement&) const = default;
};

// A sheet of the current layout that holds no residual part.
struct ExternalFixedSheet {
  std::uint64_t sheet_index = 0;
  std::string stock_type_id;
  std::uint64_t width = 0;   // nominal size of the stock type; 0 when unknown
  std::uint64_t height = 0;
  std::vector<std::string> part_ids;
  std::vector<ExternalFixedPlacement> placements;  // those parts whose rectangle is known
  bool operator==(const ExternalFixedSheet&) const = default;
};

// The request; its protocol entry is always kOracleProtocol.
struct ExternalOracleRequest {
  OracleKind kind = OracleKind::PackingSolver;
  NestingProjectWire project;
  std::vector<std::string> current_order_part_ids;
  std::vector<std::string> rotated_part_ids;
  std::vector<std::string> residual_part_ids;
  std::vector<ExternalFixedSheet> fixed_sheets;
  std::uint64_t candidate_limit = 1;
  bool operator==(const ExternalOracleRequest&) const = default;
};

struct ExternalPreferredPosition {
  std::uint64_t sheet_index = 0;
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  bool operator==(const ExternalPreferredPosition&) const = default;
};

// One proposed solution of the whole problem.
struct ExternalProgramCandidate {
  std::vector<std::string> order_part_ids;
  std::vector<std::string> rotated_part_ids;
  std::map<std::string, std::uint64_t> preferred_sheet_by_part;
  std::map<std::string, ExternalPreferredPosition> preferred_position_by_part;
  bool operator==(const ExternalProgramCandidate&) const = default;
};

struct ExternalResidualResponse {
  std::vector<ExternalProgramCandidate> candidates;
  std::optional<ExternalProof> proof;
  bool operator==(const ExternalResidualResponse&) const = default;
};

}  // namespace nesting
