// The evaluation of a layout state: its objective, the decoded layout when
// there is one, the part the decoder could not place, and a once-filled cell
// for the layout's analysis. Evaluations are immutable and cheap to copy:
// copies share the layout and the analysis cell.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "nesting_core/analysis.hpp"
#include "nesting_refined/layout_state.hpp"
#include "nesting_refined/objective.hpp"

namespace nesting::rect_refined {

// Filled at most once, on first use, with the analysis of the evaluated layout.
struct LayoutAnalysisCell {
  std::once_flag once;
  std::shared_ptr<const LayoutAnalysis> analysis;
};

struct LayoutEvaluation {
  std::optional<std::uint64_t> failing_part;  // the part the decoder reported unplaceable
  LayoutObjective objective = worst_layout_objective();
  SharedCandidate layout;                       // absent for failures and stopped evaluations
  std::shared_ptr<LayoutAnalysisCell> analysis; // present exactly when layout is
};

}  // namespace nesting::rect_refined
