// The native path of the Refined polygon solve entry: the project's native
// instance (document text, context, portfolio) prepared once, then the
// layout problem in its native form, the initial native states (baseline
// and a checked warm start), the native problem and one engine run over it.
// The result is the best layout in the layout problem's shared best slot,
// which only validated layouts reach, with the native counters in the
// diagnostics. The native problem and its threads end before it returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "native/bindings.hpp"
#include "nesting_refined_irregular/solve.hpp"
#include "refined_engine/run_plan.hpp"

namespace nesting::poly_refined {

class IrregularNativeProblem;

struct NativeInstance {
  std::string document;  // the instance text every native context of the solve is made from
  NativeContext context;
  NativePortfolioFlags portfolio;
};

// The native instance of the project; none when the project has no native
// form (its document cannot be built, or it has no part or too many). A
// solve already cancelled or past its deadline, and a context that cannot be
// made or classified, end the solve with the error.
[[nodiscard]] std::expected<std::optional<NativeInstance>, IrregularRefinedError> prepare_native_instance(
    const IrregularNestingProject& project, const StopToken& stop);

// True for a stored layout that may seed this project's search: validated,
// of the same project, and placing every requested part.
bool warm_start_usable(const IrregularNestingProject& project, const IrregularSolveResult& warm);

// `plan` is the engine plan of the solve's profile.
[[nodiscard]] std::expected<IrregularRefinedOutcome, IrregularRefinedError> solve_native_path(
    IrregularRefinedRequest request, NativeInstance instance, const refined::RunPlan& plan);

// Caps the problem's search sizes by the order's size, so that one native
// search stays a small share of a run that has `time` left when
// `parallel_runs` seed runs search at once (each run then has the whole
// time for its own searches, where runs taking turns share it). A search at
// the profile's own sizes can outlast a whole timed run on a large order,
// and the engine would then finish no round. With no time limit (`time`
// empty) the profile's own sizes stay and the harvest's sequential searches
// are not held back: such a run ends on its profile's budgets.
// The kit's searches cost about the queue size times the square of the items
// they place (a sequential search some twenty tree searches): the tree size
// becomes at most the largest power of two whose product with the items
// stays within the tree units (at least 1), the sequential sizes at most the
// sequential units over the items (at least 1), and the harvest runs
// sequential searches only where one size-1 search stays within its units.
// The units grow with the whole seconds left and with the runs at once
// (`kTreeSearchUnitsPerSecond`, `kSequentialSearchUnitsPerSecond`, at most
// `kMostParallelRuns` runs counted, never below `kTreeSearchUnits` and
// `kSequentialSearchUnits`): at 5 s and one run, 640 and 80, so trees of 16
// at 40 parts. The runs at once count only the cores the process may run on.
void cap_native_search_sizes(IrregularNativeProblem& p, std::optional<std::chrono::steady_clock::duration> time,
                             u64 parallel_runs = 1);

// "quick", "standard" or "strong": both roads put it in their layouts' labels.
std::string_view irregular_profile_text(SolveProfile profile);

// The road an engine plan is for: the native road, or the layout-only road
// with or without the waste polish (the layout problem polishes waste for a
// few evaluations on "quick" once the sheet count is certified).
enum class PlanRoad : std::uint8_t { Native, Layout, LayoutWastePolish };

// The engine plan of a profile for an order of `n` part instances. Only the
// native road hands the operator parameter to a candidate step, and only
// the waste polish has limits of its own.
refined::RunPlan layout_plan(SolveProfile profile, std::uint64_t n, PlanRoad road,
                             const std::optional<std::chrono::steady_clock::duration>& remaining, const StopToken& stop,
                             std::uint64_t seed);

}  // namespace nesting::poly_refined
