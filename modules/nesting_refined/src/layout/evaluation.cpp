// The evaluation pipeline of layout states and the physical geometry of sheets.
#include "layout/evaluation.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <type_traits>

#include "nesting_common/checked.hpp"
#include "nesting_core/cutting.hpp"
#include "nesting_core/decode_resume.hpp"
#include "nesting_core/decoder.hpp"
#include "nesting_core/metrics.hpp"
#include "nesting_core/validation.hpp"

namespace nesting::rect_refined {
namespace {

// Marks a part that has no new index yet in canonical_layout_state. Real part indices are below
// the part count and so cannot collide with it.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Compares sizes only. Whether the order is a permutation has to be checked separately before its
// entries are used as indices.
bool has_one_entry_per_part(const LayoutProblem& problem, const LayoutState& s) {
  const std::size_t n = problem.parts().size();
  return s.order.size() == n && s.rotations.size() == n && s.directives.size() == n;
}

bool stopped(const LayoutProblem& problem) {
  return problem.stop().stop_requested();
}

// The first decode and every 25th are the problem's reporting milestones.
bool decode_milestone(std::uint64_t n) { return n == 0 || (n + 1) % 25 == 0; }

// Converts by number, so both enums must give each side the same value. Reordering one of them
// would still compile and silently turn adjacency directives to another side.
AdjacencySide adjacency_side(Side side) { return static_cast<AdjacencySide>(static_cast<std::uint8_t>(side)); }

}  // namespace

// Divides a budget of 2^26 by parts times weight and keeps the result between 16 and 32768. With
// weight 256, 1000 parts allow 67108864 / 256000 = 262 entries, 8 parts or fewer reach the upper
// bound and 16384 or more the lower. The 128-bit product cannot overflow, and a weight of 0 ends
// at 16 instead of dividing by zero.
std::size_t evaluation_cache_limit(std::size_t parts, std::uint64_t weight) {
  const u128 divisor = static_cast<u128>(std::max<std::size_t>(parts, 1)) * weight;
  const u128 budget = u128{1} << 26;
  const u128 quotient = divisor == 0 || divisor > budget ? 0 : budget / divisor;
  return static_cast<std::size_t>(std::min<u128>(std::max<u128>(quotient, 16), 32768));
}

std::size_t decode_trail_limit(std::size_t parts) {
  constexpr std::size_t kBudget = std::size_t{1} << 26;
  constexpr std::size_t kBytesPerPart = 200;
  // Rounds down: 1000 parts give 67108864 / 200000 = 335 before the upper bound applies, and above
  // 335544 parts the quotient is 0. The lower bound of 1 matters then, because decode_layout_state
  // takes a remainder by this limit.
  const std::size_t fit = kBudget / (std::max<std::size_t>(parts, 1) * kBytesPerPart);
  return std::clamp<std::size_t>(fit, 1, LayoutProblem::kRecentDecodeTrails);
}

// Renumbers the parts inside each group by first appearance in the order, so states that differ
// only by swapping members of a group share one cache entry. With groups {0, 1} and {2}, the order
// 1, 2, 0 maps 1 to 0, 2 to 2 and 0 to 1 and becomes 0, 2, 1; rotations and directives move along
// with their parts.
LayoutState canonical_layout_state(const LayoutProblem& problem, const LayoutState& state) {
  // A state that is fixed by its physical layout has nothing to renumber. A malformed one is
  // returned untouched, here and in the loop below, so that decode_layout_state can report the
  // errors in the caller's own indices.
  if (state.physical_layout || !has_one_entry_per_part(problem, state)) return state;
  const std::size_t n = problem.parts().size();
  const auto& groups = problem.part_groups();
  const auto& group_of = problem.part_group_of();
  std::vector<std::uint64_t> map(n, kU64Max);
  std::vector<std::size_t> used(groups.size(), 0);
  for (std::uint64_t p : state.order) {
    // The range test must come first, since it guards the access to map. Once the loop has passed,
    // n distinct indices below n were seen, so every entry of map is set and the copying below
    // needs no further test.
    if (p >= n || map[p] != kU64Max) return state;
    const std::uint64_t g = group_of[p];
    if (used[g] >= groups[g].size()) return state;
    map[p] = groups[g][used[g]++];
  }
  LayoutState out;
  out.order.reserve(n);
  for (std::uint64_t p : state.order) out.order.push_back(map[p]);
  out.rotations.assign(n, 0);
  out.directives.assign(n, PlacementDirective::none());
  for (std::uint64_t p = 0; p < n; ++p) {
    out.rotations[map[p]] = state.rotations[p];
    PlacementDirective d = state.directives[p];
    // The partner is a part index too and must follow the same renumbering, or the directive would
    // point at a different part. A partner out of range stays as it is; the decode ignores such a
    // directive.
    if (d.kind == DirectiveKind::Adjacent && d.partner < n) d.partner = map[d.partner];
    out.directives[map[p]] = d;
  }
  out.stock_order = state.stock_order;
  out.decoder = state.decoder;
  return out;
}

namespace {

// The physical geometry of the sheets, validated against `source`: the
// project itself or its prepared form (same report, less repeated work).
template <class Source>
std::optional<CandidateLayout> physical_geometry(const NestingProjectWire& project, const Source& source,
                                                 std::vector<SheetLayout> sheets) {
  if (!sheets.empty() && project.stock.empty()) return std::nullopt;
  std::vector<SheetCutPlan> plans;
  plans.reserve(sheets.size());
  for (const SheetLayout& sheet : sheets) {
    auto it = std::find_if(project.stock.begin(), project.stock.end(),
                           [&](const StockSheetType& s) { return s.id == sheet.stock_type_id; });
    // A sheet whose stock type is unknown makes the whole geometry fail, because without the type
    // there are no margins to derive its cuts from.
    if (it == project.stock.end()) return std::nullopt;
    plans.push_back(sheet_cut_plan(sheet, it->margins, project.kerf));
  }
  CandidateLayout result;
  result.project_id = project.id;
  result.decoder = "physical_geometry";
  // The metrics must be computed before the two moves below, which empty `sheets` and `plans`.
  // Both lists run in parallel: plan i belongs to sheet i.
  result.metrics = compute_solve_metrics(project, sheets, plans);
  result.sheets = std::move(sheets);
  result.cut_plans = std::move(plans);
  result.validation = ValidationReport{false, {}};
  // A prepared project's check need not derive the plans and metrics built
  // just above a second time.
  if constexpr (std::is_same_v<Source, PreparedNestingProject>)
    result.validation = validate_derived_layout(source, result);
  else
    result.validation = validate_nesting_result(source, result);
  // The report is dropped together with the layout, so the caller learns that the geometry is
  // invalid but not why.
  if (!result.validation.valid) return std::nullopt;
  return result;
}

}  // namespace

std::optional<CandidateLayout> build_physical_geometry(const NestingProjectWire& project,
                                                       std::vector<SheetLayout> sheets) {
  return physical_geometry(project, project, std::move(sheets));
}

std::optional<CandidateLayout> build_physical_geometry(const PreparedNestingProject& prepared,
                                                       std::vector<SheetLayout> sheets) {
  return physical_geometry(prepared.project(), prepared, std::move(sheets));
}

std::optional<CandidateLayout> build_physical_geometry_checked(const NestingProjectWire& project,
                                                               DecodedSheets layout) {
  layout.unplaced.clear();
  return build_physical_geometry(project, std::move(layout.sheets));
}

std::expected<CandidateLayout, DecoderError> decode_layout_state(const LayoutProblem& problem,
                                                                 const LayoutState& state) {
  {
    // The lookup uses the state exactly as given; layout_problem_evaluate passes the canonical
    // form, which is also the form it stores. An entry without a layout does not end the call: the
    // cache keeps no error text, so the state is decoded again to obtain it. The block releases
    // the lock before that work starts.
    auto entries = problem.evaluation_cache_.lock();
    auto it = entries->find(state);
    if (it != entries->end() && it->second.layout) return *it->second.layout;
  }
  if (state.physical_layout) {
    // Stored sheets are checked and measured anew but never run through the decoder, so order,
    // rotations and directives are ignored for such a state.
    auto layout = build_physical_geometry(problem.prepared(), *state.physical_layout);
    if (!layout) return std::unexpected(DecoderError::invalid_layout({"invalid physical layout"}));
    return std::move(*layout);
  }
  const std::size_t n = problem.parts().size();
  // Problems are collected rather than returned one by one. With three parts and the order 0, 0, 5
  // the caller gets four messages: part 0 repeated, index 5 invalid, parts 1 and 2 omitted.
  std::vector<std::string> messages;
  if (state.order.size() != n)
    messages.push_back("state order contains " + std::to_string(state.order.size()) + " parts, expected " +
                       std::to_string(n));
  if (state.rotations.size() != n)
    messages.push_back("state rotation vector contains " + std::to_string(state.rotations.size()) +
                       " entries, expected " + std::to_string(n));
  if (state.directives.size() != n)
    messages.push_back("state placement directive vector contains " + std::to_string(state.directives.size()) +
                       " entries, expected " + std::to_string(n));
  std::vector<bool> seen(n, false);
  for (std::uint64_t p : state.order) {
    if (p >= n) {
      messages.push_back("state references invalid part index " + std::to_string(p));
    } else if (seen[p]) {
      messages.push_back("state repeats part index " + std::to_string(p));
    } else {
      seen[p] = true;
    }
  }
  for (std::size_t p = 0; p < n; ++p)
    if (!seen[p]) messages.push_back("state omits part index " + std::to_string(p));
  // Past this line the order is a permutation of all parts and the rotations and directives have n
  // entries each, which the unchecked indexing below relies on.
  if (!messages.empty()) return std::unexpected(DecoderError::invalid_layout(std::move(messages)));

  // The parts are the prepared project's instances in order, so a part index
  // is the instance's position: the program and the directives go by it.
  const auto& parts = problem.parts();
  // The program is listed by position in the order, while the hints below are indexed by part.
  std::vector<ProgramPosition> program;
  program.reserve(n);
  for (std::uint64_t p : state.order)
    program.push_back(ProgramPosition{static_cast<std::uint32_t>(p), state.rotations[p] != 0});
  std::vector<nesting::PlacementDirective> hints;
  for (std::size_t p = 0; p < n; ++p) {
    const PlacementDirective& d = state.directives[p];
    // An adjacency whose partner does not exist counts as no directive, not as an error. The list
    // is only allocated at the first usable directive, so a state without one passes an empty
    // list.
    if (d.kind == DirectiveKind::None || (d.kind == DirectiveKind::Adjacent && d.partner >= n)) continue;
    if (hints.empty()) hints.assign(n, NoDirective{});
    switch (d.kind) {
      case DirectiveKind::None:
        break;
      case DirectiveKind::Sheet:
        hints[p] = PreferSheet{d.sheet};
        break;
      case DirectiveKind::Gap:
        hints[p] = TargetPosition{d.sheet, d.x, d.y};
        break;
      case DirectiveKind::Adjacent:
        // The partner changes from an index to the part's id here, as the decoder's directive
        // names parts by id.
        hints[p] = AdjacentTo{parts[d.partner].id, adjacency_side(d.side)};
        break;
    }
  }
  // The thread's deadline becomes the earlier of its own and the problem's
  // for this decode and is restored on every path.
  StopBudgetScope scope(nullptr, problem.deadline());
  // Taken before the decode, so that other threads can replace the problem's recent trails while
  // this decode still reads its own set.
  std::vector<SharedDecodeTrail> earlier = recent_decode_trails(problem);
  ResumedDecode decoded =
      decode_rectangles_resuming(problem.prepared(), state.decoder, program, state.stock_order, hints, earlier);
  // Both counters also grow when the decode fails, as the result has not been looked at yet.
  problem.decoded_items_.fetch_add(n);
  problem.resumed_items_.fetch_add(decoded.resumed_at);
  if (decoded.trail) {
    auto locked = problem.decode_trails_.lock();
    LayoutProblem::DecodeTrails& trails = *locked;
    // The trails fill up to the limit and are then overwritten in turn. With a limit of 3 the
    // fourth trail replaces slot 0, the fifth slot 1 and the seventh slot 0 again.
    const std::size_t limit = decode_trail_limit(n);
    if (trails.recent.size() < limit) {
      trails.recent.push_back(std::move(decoded.trail));
    } else {
      // The replaced trail is freed after the lock, with `earlier`.
      std::swap(trails.recent[trails.next % limit], decoded.trail);
      trails.next = (trails.next + 1) % limit;
    }
  }
  return std::move(decoded.result);
}

// Works sheet by sheet and merges the results, so a layout that shares sheets with an earlier one
// recomputes only those not found in the cache.
ReusableWasteMetrics cached_reusable_waste_metrics(const LayoutProblem& problem, const CandidateLayout& layout) {
  ReusableWasteMetrics total;
  total.minimum_reusable_width = problem.waste().minimum_reusable_width;
  total.minimum_reusable_height = problem.waste().minimum_reusable_height;
  bool have_largest = false;
  // Room for the sheets of a few layouts: a large order has hundreds of
  // sheets per layout, and neighbouring layouts share many of them.
  const std::size_t cache_limit = std::max<std::size_t>(256, 4 * layout.sheets.size());
  for (const SheetLayout& sheet : layout.sheets) {
    ReusableWasteMetrics m;
    bool found = false;
    {
      auto entries = problem.waste_cache_.lock();
      auto it = entries->find(sheet);
      if (it != entries->end()) {
        m = it->second;
        found = true;
      }
    }
    if (!found) {
      // Computed without holding the lock. Two threads may therefore measure the same sheet at
      // once; the later one just overwrites an equal entry.
      m = compute_reusable_waste_metrics(problem.project(), {sheet}, total.minimum_reusable_width,
                                         total.minimum_reusable_height);
      auto entries = problem.waste_cache_.lock();
      // A full cache is emptied as a whole rather than entry by entry. The limit is 256 up to 64
      // sheets and grows from there, for instance to 400 for 100 sheets.
      if (entries->size() >= cache_limit) entries->clear();
      entries->insert_or_assign(sheet, m);
    }
    if (m.largest_reusable_rect_area > 0) {
      const auto shorter = [](const ReusableWasteMetrics& r) {
        return std::min(r.largest_reusable_rect_width, r.largest_reusable_rect_height);
      };
      // The larger area wins, then the longer shorter side: at 240000 each, 600 x 400 beats 800 x
      // 300 because 400 exceeds 300. On a full tie the earlier sheet stays.
      const bool better = !have_largest || m.largest_reusable_rect_area > total.largest_reusable_rect_area ||
                          (m.largest_reusable_rect_area == total.largest_reusable_rect_area &&
                           shorter(m) > shorter(total));
      if (better) {
        have_largest = true;
        total.largest_reusable_rect_sheet_index = m.largest_reusable_rect_sheet_index;
        total.largest_reusable_rect_area = m.largest_reusable_rect_area;
        total.largest_reusable_rect_width = m.largest_reusable_rect_width;
        total.largest_reusable_rect_height = m.largest_reusable_rect_height;
        total.largest_reusable_rect_x = m.largest_reusable_rect_x;
        total.largest_reusable_rect_y = m.largest_reusable_rect_y;
      }
    }
    // The sums include every sheet, also those whose rectangle was not the largest, and stop at
    // the maximum instead of wrapping.
    total.reusable_area_score = saturating_add(total.reusable_area_score, m.reusable_area_score);
    total.sheets_with_reusable_area = saturating_add(total.sheets_with_reusable_area, m.sheets_with_reusable_area);
  }
  // The waste that no reusable area accounts for: 500 of waste with 300 reusable leaves 200. It is
  // 0, not a huge wrapped number, if the reusable sum is the larger.
  total.fragmented_waste_area = saturating_sub(layout.metrics.waste_area, total.reusable_area_score);
  return total;
}

namespace {

// The sheets' hashes in order: the tie-break between layouts of equal
// objective, so that the best slot ends with the same layout whatever order
// parallel workers offer them in.
std::vector<std::uint64_t> layout_tie_key(const CandidateLayout& layout) {
  std::vector<std::uint64_t> key;
  key.reserve(layout.sheets.size());
  for (const SheetLayout& sheet : layout.sheets) key.push_back(SheetLayoutHash{}(sheet));
  return key;
}

}  // namespace

// A better objective replaces the entry, and the very first offer is taken even without a layout.
// Comparison and replacement happen under one lock, so a parallel offer cannot slip in between.
void offer_best_candidate(const LayoutProblem& problem, const LayoutObjective& objective, SharedCandidate layout) {
  auto locked = problem.best_.lock();
  std::optional<LayoutProblem::BestEntry>& best = *locked;
  if (!best || layout_objective_better(objective, best->first)) {
    best.emplace(objective, std::move(layout));
    return;
  }
  if (layout_objective_better(best->first, objective) || !layout || !best->second) return;
  // Reached only when neither objective is better and both layouts exist. The keys compare element
  // by element, so 5, 7 replaces 5, 9, while an equal key leaves the entry alone.
  if (layout_tie_key(*layout) < layout_tie_key(*best->second)) best.emplace(objective, std::move(layout));
}

bool layout_state_target_reached(const LayoutProblem& problem, const LayoutState& state) {
  // Tested first because without a certifiable bound the answer is no whatever the state, and the
  // evaluation below may cost a decode.
  if (!problem.certified_policy() || !problem.lower_bound().certifiable) return false;
  const LayoutEvaluation evaluation = layout_problem_evaluate(problem, state);
  return evaluation.layout && layout_target_reached(problem, evaluation.objective, *evaluation.layout);
}

LayoutEvaluation layout_problem_evaluate(const LayoutProblem& problem, const LayoutState& state) {
  // Everything below works on the canonical state, so the layout returned may hold another member
  // of the same group where the caller's state names a part.
  const LayoutState canonical = canonical_layout_state(problem, state);
  problem.evaluate_calls_.fetch_add(1);
  // The entry is copied out so that progress is reported after the lock is released. The copy
  // shares its layout and analysis cell with the cached entry.
  std::optional<LayoutEvaluation> cached;
  {
    auto entries = problem.evaluation_cache_.lock();
    auto it = entries->find(canonical);
    if (it != entries->end()) {
      problem.evaluation_cache_hits_.fetch_add(1);
      cached = it->second;
    }
  }
  if (cached) {
    // A search that runs on cached states still shows it is alive.
    report_layout_progress(problem, false);
    return std::move(*cached);
  }
  // Comes after the cache lookup, so known states still get their answer once a stop is requested.
  // An unknown one gets an empty evaluation without a layout, which callers must not read as proof
  // that the state is infeasible.
  if (stopped(problem)) return LayoutEvaluation{};

  // The value before the increment, so the first decode has number 0.
  const std::uint64_t n = problem.decoder_evaluations_.fetch_add(1);
  LayoutEvaluation evaluation;
  auto decoded = decode_layout_state(problem, canonical);
  if (!decoded) {
    // A decode cut short by a stop says nothing about the state: not cached.
    if (is_stop(decoded.error())) return LayoutEvaluation{};
    // Only this kind of error names a part in its detail. Other failures leave failing_part unset,
    // but they are stored below as well, so evaluating the same state again needs no second decode
    // while the entry remains.
    if (decoded.error().kind == DecoderError::Kind::Unplaceable)
      evaluation.failing_part = problem.part_index(decoded.error().detail);
  } else {
    problem.feasible_evaluations_.fetch_add(1);
    const CandidateLayout& layout = *decoded;
    const PrimaryObjectiveLowerBound& bound = problem.lower_bound();
    // The exchange must stay last: it sets the flag only when all other conditions hold, and only
    // the thread that finds it unset goes on to record the evaluation number. With 10 imported
    // candidates and n = 4 that number is 15.
    if (layout.validation.valid && bound.certifiable &&
        layout.metrics.placed_part_count == layout.metrics.requested_part_count &&
        layout.metrics.material_cost_micros == bound.material_cost_micros &&
        layout.metrics.used_sheet_count == bound.used_sheet_count && !problem.primary_certified_.exchange(true)) {
      problem.first_certified_evaluation_.store(problem.imported_candidates_.load() + n + 1);
      record_layout_count(problem, LayoutCounter::primary_objective_certificates);
    }
    // Must precede the move two lines below: `layout` refers into `decoded`, whose contents are
    // gone after that.
    const ReusableWasteMetrics waste = cached_reusable_waste_metrics(problem, layout);
    evaluation.objective = make_layout_objective(layout.metrics, waste, layout.validation.valid);
    evaluation.layout = std::make_shared<const CandidateLayout>(std::move(*decoded));
    // Starts empty and is filled on first use by layout_analysis_of. Creating it before the
    // evaluation is stored lets all copies taken from the cache share one cell.
    evaluation.analysis = std::make_shared<LayoutAnalysisCell>();
    offer_best_candidate(problem, evaluation.objective, evaluation.layout);
  }
  store_evaluation(problem, canonical, evaluation, evaluation_cache_limit(problem.parts().size(), 256));
  report_layout_progress(problem, decode_milestone(n));
  return evaluation;
}

LayoutObjective layout_final_objective(const LayoutProblem& problem, const LayoutState& state) {
  return layout_problem_evaluate(problem, state).objective;
}

std::shared_ptr<const LayoutAnalysis> layout_analysis_of(const LayoutProblem& problem, const LayoutState& state) {
  const LayoutEvaluation evaluation = layout_problem_evaluate(problem, state);
  // Covers states that cannot be decoded as well as evaluations cut short by a stop; callers have
  // to handle null.
  if (!evaluation.layout || !evaluation.analysis) return nullptr;
  LayoutAnalysisCell& cell = *evaluation.analysis;
  // Threads asking for the same cached evaluation at once wait here while one of them builds the
  // analysis. A refusal is final for the cell: later calls skip the build and return null.
  std::call_once(cell.once, [&] {
    std::vector<std::size_t> order(state.order.begin(), state.order.end());
    // The project was prepared, so it is within the instance limit that
    // alone makes the analysis refuse; a refusal leaves no analysis.
    auto analysis = analyse_layout(problem.project(), evaluation.layout->sheets, order);
    if (analysis) cell.analysis = std::make_shared<const LayoutAnalysis>(std::move(*analysis));
    record_layout_count(problem, LayoutCounter::packing_analysis_builds);
  });
  // Needs no lock: call_once returns only after the build has finished, and the cell is not
  // written again afterwards.
  return cell.analysis;
}

}  // namespace nesting::rect_refined
