// The layout problem's repair operator: it tries to do without the least
// utilised sheet of a state's layout. Before the sheet elimination it offers
// two cheaper sources (the native repair provider, at most once per problem,
// and the rebuilding moves of the state's sheets); problems too small or not
// geometry aware get a simple victim rotation instead. The elimination takes
// the weakest sheet's parts (the victims) and puts them back into the part
// order next to the free regions that the layout analysis found for them,
// by a small beam search, by every order of a few victims and by swapping a
// victim with a part of another sheet; the external oracle is asked too
// when it is configured and allowed. Every candidate is a complete,
// evaluated state; the state being repaired is never changed.
#pragma once

#include <cstdint>
#include <vector>

#include "nesting_core/analysis.hpp"
#include "layout/layout_problem.hpp"
#include "layout/relinking.hpp"

namespace nesting::rect_refined {

// Adapter operator indices of the repair's candidates (the rebuilding
// moves keep the indices of their sheet-plan operators, 111 and 112).
inline constexpr std::uint16_t kVictimRotationOperator = 100;
inline constexpr std::uint16_t kSheetEliminationOperator = 102;
inline constexpr std::uint16_t kExhaustiveEliminationOperator = 104;
inline constexpr std::uint16_t kExternalRepairOperator = 105;

// The operator name under which the native repair provider is called and
// its evidence is logged.
inline constexpr const char* kNativeRepairOperatorName = "core_scheduled_native_repair";

// One call's request. The engine's list may already hold candidates of
// earlier operators of the same step: earlier_candidates counts them, and
// the repair's "is anything there yet" tests count them too.
struct RepairContext {
  std::uint64_t candidate_count = 0;  // 0: nothing is done
  std::uint64_t engine_step = 0;      // sizes the fallback's victim list
  bool external_allowed = false;      // gates the native provider and the oracle
  std::uint64_t earlier_candidates = 0;
};

// The score of putting a victim at an insertion position of the analysis:
// -100000 per alone-key step, a twentieth of the fill, a fifth of the
// contact length up to 20000, less a thousandth of the leftover area up to
// 20000; saturating.
std::int64_t insertion_score(const InsertionCandidate& candidate);

// Score of a victim appended at the end of the order without a position.
inline constexpr std::int64_t kAppendedVictimScore = -25000;

// The parts a repair starts from: the part the evaluation left unplaced;
// else the parts of the sheet with the lowest used-area share (ties to the
// higher sheet index) in ascending index order; else the last min(8, n)
// parts of the order, the last first.
std::vector<std::uint64_t> choose_repair_victims(const LayoutProblem& problem, const LayoutState& state);

// Appends complete orders of the victims depth first (the first position
// varies slowest, each position tries the unused victims in list order)
// until `out` holds `limit` orders. `working` and `used` are the caller's
// scratch: empty, and one false flag per victim.
void reinsert_repair_victims(const std::vector<std::uint64_t>& victims, std::vector<std::uint64_t>& working,
                             std::vector<bool>& used, std::uint64_t limit,
                             std::vector<std::vector<std::uint64_t>>& out);

// The repair hook: appends repaired candidates to `out`, at most
// candidate_count of each source. True when the engine's list (the earlier
// candidates and `out`) is not empty at the end.
bool layout_problem_repair(const LayoutProblem& problem, const LayoutState& state, const RepairContext& context,
                           std::vector<LayoutCandidate>& out);

}  // namespace nesting::rect_refined
