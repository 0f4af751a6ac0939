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
// time for its own searches, where runs taking turns share it). With no
// time limit (`time` empty) the profile's own sizes stay: such a run ends on
// its profile's budgets. On the benchmark orders (six cores) it then took at
// most 6 s on "quick" up to 120 parts and 17 s at 400, at most 18 s on
// "standard" and 60 s on "strong" up to 120 parts, and ended with fewer
// sheets than with the capped sizes (on "quick" 25 against 27 on the 15
// orders of five to 120 parts, 9 against 10 at 400 parts; on "standard"
// 26 against 27). The longest runs are "strong" ones on large or
// many-vertex orders: at 400 parts 288 s on four cores and 233 s on six,
// with 700 MB resident at most (65 MB capped), and 516 s on a 32-part
// "large" Random Factory order (four cores). Since the kit's children keep
// only their own placement, the 400-part run takes 176 s on six cores,
// with 557 MB at most.
// The kit's searches cost about the queue size times the square of the items
// they place (a sequential search some twenty tree searches): the tree size
// becomes at most the largest power of two whose product with the items
// stays within the tree units, the sequential sizes at most the sequential
// units over the items (at least 1), and the harvest runs sequential
// searches only where one size-1 search stays within its units. The units
// grow with the time (`kTreeSearchUnitsPerSecond`,
// `kSequentialSearchUnitsPerSecond`): at 5 s, 640 and 80, so 16 trees at 40
// parts. On the polygon benchmark orders (5 s "strong", 20 to 120 parts, a
// loaded machine) twice those units cut 6 of the 12 runs from 160 engine
// rounds to 1 to 9, 640 tree units at 1.5 s cut two of three 12-part
// "quick" runs from 8 rounds to 1 and 4, and the profile's own sizes (1,024
// trees at "strong") left one round and ended with 52 sheets instead of 27;
// at 10 s, 1,280 and 160 kept all 160 rounds of every run. Those figures
// were taken with the four "strong" runs taking turns; with the runs on
// their own threads the units grow with the runs at once (2,560 tree units
// at 5 s for four runs), which on the 40- to 120-part orders kept every run
// searching to its rounds or to the deadline and saved a sheet. With the
// kit's placements about 1.4 times cheaper (buried edges handed down a
// bin's path), twice the units per second still ended the 15 benchmark
// orders with 56 and 39 sheets and four times with 41, against 26 at these
// units (load average 14 to 25), so the units stay. Measured again with the
// kit and the contact decoder 15 to 25% cheaper (load average 6 to 18): at
// 5 s "strong" twice and four times the units changed no order's sheets and
// the profile's own sizes lost two (no round finished on two orders), in
// one run 15 (one 120-part order went from 3 sheets to 16); on the "quick"
// Random Factory orders at 1.5 s, whose 32-part orders the decoder cannot
// finish in time, twice the units saved one sheet on one of them but left
// two of them without any layout in one of three runs (one at 1 s), four
// times left one or two without a layout in both runs, and the profile's own
// sizes three, so the units stay. The runs at once count only the cores the
// process may run on: on three allowed cores, the four "strong" runs with
// four runs' units took 20 to 33 s together to reach the area bound on the
// 12 orders that reach it, with three runs' units 14 to 16 s, every order
// ending with the same sheets. Measured once more against the profile's own
// sizes with the sequential harvest unlimited (four allowed cores, the two
// interleaved order by order, twice, load average 7 to 14): at 5 s "strong"
// these units end the 15 orders with 25 sheets (area bound 23, decoder 28)
// and the profile's sizes with 28, the decoder's, as no engine round
// finished on 14 of them (the decoder beside the searches gave the layout);
// on 90 orders (18 per size, load average 5 to 14) 159 sheets against 170,
// again the decoder's (area bound 133), with no round on 87 of them;
// at 20 s the profile's sizes still finished no round on four of the six
// 20- and 40-part orders, where these units finish all 160 rounds in 2 to
// 7 s; on the "quick" Random Factory orders at 1.5 s the profile's sizes
// left the three 32-part orders without a layout. One tree search at 1,024
// takes about 0.8 / 3.1 / 7.9 s on four threads at 20 / 40 / 120 parts,
// against 0.15 / 0.2 / 0.2 s at these units' 128 / 64 / 16 (5 s, four
// runs), and a sequential search at 1,024 some twenty of them: the kit would
// have to be ten to several hundred times faster for the profile's sizes.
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
