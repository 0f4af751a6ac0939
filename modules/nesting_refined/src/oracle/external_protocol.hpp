// The layout problem's side of the oracle exchange: the residual request
// built from a state, its evaluated layout and the parts the repair took
// out, and the import of an oracle's proposed candidates as layout states.
// Pure transformations: no process, no clock, no shared state.
#pragma once

#include <cstdint>
#include <vector>

#include "nesting_core/analysis.hpp"
#include "layout/layout_problem.hpp"
#include "nesting_types/rectangles/oracle_protocol.hpp"

namespace nesting::rect_refined {

// The request for one oracle. `analysis` is the analysis of the state's
// evaluated layout (its sheets and per-part placement records); residual
// holds part indices (indices beyond the part list are left out);
// candidate_limit is raised to 1 when it is 0. Sheets holding a residual
// part are not fixed; every other sheet, empty ones included, is.
ExternalOracleRequest build_oracle_request(const LayoutProblem& problem, const LayoutState& state,
                                           const LayoutAnalysis& analysis, const std::vector<std::uint64_t>& residual,
                                           OracleKind kind, std::uint64_t candidate_limit);

struct OracleImport {
  std::vector<LayoutState> states;  // in response order
  std::uint64_t imported = 0;
  std::uint64_t rejected = 0;
};

// Examines the first candidate_limit candidates. A candidate is rejected when
// its order is not a permutation of all part ids, when it names an unknown
// part or rotates a part that may not turn, or when a preferred sheet index
// is not below the number of parts (no layout has more sheets) or a
// preferred position lies outside every stock type's width or height; the
// decoder never sees such a hint. An accepted one keeps the state's stock
// order and decoder and has no physical layout.
OracleImport import_oracle_response(const ExternalResidualResponse& response, const LayoutProblem& problem,
                                    const LayoutState& state, std::uint64_t candidate_limit);

}  // namespace nesting::rect_refined
