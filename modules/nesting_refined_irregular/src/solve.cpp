// The Refined polygon solve entry (see solve.hpp): the layout-only road.
#include "nesting_refined_irregular/solve.hpp"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include "layout/engine_problem.hpp"
#include "layout/full_decode.hpp"
#include "native/native_path.hpp"
#include "nesting_common/checked.hpp"
#include "nesting_irregular/instances.hpp"
#include "nesting_irregular/result_validation.hpp"
#include "refined_engine/run.hpp"

namespace nesting {

using namespace poly_refined;

std::string_view poly_refined::irregular_profile_text(SolveProfile profile) {
  switch (profile) {
    case SolveProfile::Quick: return "quick";
    case SolveProfile::Standard: return "standard";
    case SolveProfile::Strong: return "strong";
  }
  return "quick";
}

namespace {

// The per-profile engine values: the two limits and the eleven per-run
// words in the order the engine's settings hold them; "quick" depends on
// the order's size, "standard" and "strong" do not.
struct ProfileValues {
  u64 candidate_state_limit, local_search_evaluation_limit;
  u64 seed_runs, max_iterations, stagnation_limit, pool_size, elite_injection_limit, step_budget;
  u64 operator_parameter;       // handed to the native candidate step
  u64 signature_prefix_length;  // the order prefix a state signature hashes; caps the layout road's move list
  u64 reserved_word;            // carried in the settings; no engine step reads it
  u64 state_evaluation_allowance, second_phase_evaluation_allowance;
};

ProfileValues profile_values(SolveProfile profile, u64 n) {
  switch (profile) {
    case SolveProfile::Standard: return {240, 960, 2, 20, 5, 3, 1, 4, 5, 16, 1, 4, 10};
    case SolveProfile::Strong: return {960, 3840, 4, 40, 8, 4, 2, 6, 8, 24, 1, 6, 20};
    case SolveProfile::Quick: break;
  }
  if (n < 5) return {10, 40, 1, 3, 2, 2, 1, 2, 2, 6, 1, 1, 2};
  if (n < 9) return {24, 48, 1, 5, 3, 2, 1, 3, 2, 8, 1, 1, 3};
  if (n < 13) return {64, 256, 1, 8, 4, 3, 1, 4, 3, 10, 1, 2, 4};
  return {96, 192, 1, 8, 3, 3, 1, 4, 3, 8, 1, 2, 4};
}

// The longest time the repair step grants the seed provider.
Clock::duration seed_provider_allowance(SolveProfile profile) {
  switch (profile) {
    case SolveProfile::Quick: return std::chrono::milliseconds(250);
    case SolveProfile::Standard: return std::chrono::milliseconds(500);
    case SolveProfile::Strong: return std::chrono::seconds(1);
  }
  return std::chrono::milliseconds(250);
}

// "quick" polishes waste for a few evaluations once the sheet count is certified.
std::optional<u64> waste_polish_budget(SolveProfile profile, u64 n) {
  if (profile != SolveProfile::Quick) return std::nullopt;
  if (n < 5) return 12;
  if (n < 9) return 4;
  if (n < 13) return 6;
  return 4;
}

}  // namespace

refined::RunPlan poly_refined::layout_plan(SolveProfile profile, u64 n, PlanRoad road,
                                           const std::optional<Clock::duration>& remaining, const StopToken& stop,
                                           u64 seed) {
  const ProfileValues v = profile_values(profile, n);
  const bool polish = road == PlanRoad::LayoutWastePolish;
  refined::RunPlan plan;
  const u64 polish_k = waste_polish_budget(profile, n).value_or(0);
  plan.candidate_budget = polish ? polish_k : v.candidate_state_limit;
  plan.evaluation_budget = polish ? polish_k : v.local_search_evaluation_limit;
  if (remaining) plan.time_limit = refined::run_duration(*remaining);
  // The engine only reads the flag; the job owns it.
  plan.cancel_flag = std::const_pointer_cast<std::atomic<bool>>(stop.flag);
  plan.seed = seed;
  plan.workers = v.seed_runs;
  // One seed run ("quick") runs on the calling thread; more run through
  // the engine's run of workers, one scoped thread each. Each run searches
  // a problem of its own (forked before the runs start) and the runs are
  // merged in seed order, so equal seeds give equal layouts.
  plan.parallelism =
      v.seed_runs > 1 ? refined::Parallelism::workers(v.seed_runs) : refined::Parallelism::sequential();
  plan.run_mode = refined::RunMode::Independent;
  plan.learning = v.seed_runs > 1;
  plan.rounds = v.max_iterations;
  plan.stagnation_rounds = v.stagnation_limit;
  plan.pool_capacity = v.pool_size;
  plan.pool_elite_slots = std::min(v.elite_injection_limit, v.pool_size - 1);
  plan.neighbour_samples = v.step_budget;
  // The operator parameter goes with the operator list to the native
  // candidate step. The layout-only road has no candidate step: there the
  // engine reads this field as the planned moves a slot tries before it
  // perturbs instead, which stays at the step budget (a single planned move
  // per slot loses sheets).
  plan.neighbour_moves = road == PlanRoad::Native ? v.operator_parameter : v.step_budget;
  plan.signature_prefix_length = v.signature_prefix_length;
  plan.reserve_a = v.reserved_word;
  // The seed step's evaluation allowance per initial state and per candidate
  // of the first batch; none while the waste polish spends its few
  // evaluations (the engine keeps a 0 here).
  plan.first_batch_width = polish ? 0 : v.state_evaluation_allowance;
  // Per candidate of the later batches, and of the finish's last seed step.
  plan.batch_width = v.second_phase_evaluation_allowance;
  // The words after the per-run block are the same for every profile and
  // road, and each is the engine plan's own default: stage count 3, local
  // search share 0, sync rounds 8, plan jitter 1, polish width and depth 8
  // with no polish rounds, the reserved words 1, 1, 512 and 2048, the
  // signature, learning, pair and elite capacities 4096, 65536, 4096 and
  // 64, kick spread 2 and limit 16, the rates 500000, 200000, 250000 and
  // 500000 ppm, polish off in its phase-three mode. The stagnation phase's
  // three words are named here for their roles.
  plan.kick_width = 2;     // step parameter of the stagnation phase
  plan.kick_repeats = 4;   // phase cap: most unproductive phases that raise kick and restart strengths
  plan.kick_patience = 3;  // phase limit: unproductive phases before a restart from the elites
  return plan;
}

namespace {

std::optional<Clock::duration> remaining_time(const StopToken& stop) {
  if (!stop.deadline) return std::nullopt;
  return remaining_until_deadline(*stop.deadline);
}

// True when the layout certifies itself: one stock type, the one-sheet
// lower bound met with every part placed at the sheet's cost, and its
// largest reusable offcut certified.
bool certified_shortcut(const IrregularLayoutProblem& p, const EvaluatedIrregularLayout& o) {
  return p.target_mode == 1 && p.project().stock.size() == 1 && meets_primary_target(p, o) &&
         p.target_sheet_count == 1 && o.analysis.waste.largest_reusable_rect_certified;
}

std::expected<IrregularRefinedOutcome, IrregularRefinedError> solve(IrregularRefinedRequest request) {
  const StopToken& stop = request.stop;
  IrregularNestingProject& project = request.project;
  const u64 n = expand_irregular_part_instances(project).size();
  if (!request.layout_only) {
    // A project with a native instance searches through the native polygon
    // searches; one without takes the layout-only road below.
    auto native = prepare_native_instance(project, stop);
    if (!native) return std::unexpected(std::move(native.error()));
    if (*native) {
      const refined::RunPlan plan =
          layout_plan(request.profile, n, PlanRoad::Native, remaining_time(stop), stop, request.seed);
      return solve_native_path(std::move(request), std::move(**native), plan);
    }
  }
  const std::optional<Clock::duration> remaining = remaining_time(stop);
  const std::optional<u64> polish = waste_polish_budget(request.profile, n);

  LayoutProblemParameters parameters;
  parameters.project = std::move(project);
  parameters.cancel = stop.flag;
  parameters.time_budget = remaining;
  parameters.waste_polish_evaluation_budget = polish;
  parameters.warm_start = request.warm_result;
  if (request.progress) parameters.progress = request.progress;
  if (request.activity) parameters.activity = std::make_shared<SearchActivityBoard>(request.activity, n);
  auto built = build_irregular_layout_problem(std::move(parameters));
  if (!built) return std::unexpected(std::move(built.error()));
  IrregularLayoutProblem& problem = **built;
  problem.seed_provider = std::move(request.seed_provider);
  problem.seed_allowance = seed_provider_allowance(request.profile);

  IrregularRefinedOutcome out;
  out.baseline = *problem.baseline;
  if (remaining) out.remaining_budget = std::chrono::duration_cast<std::chrono::nanoseconds>(*remaining);

  bool warm_seeded = false;  // a stored layout better than the baseline seeds a run
  const auto finish = [&](std::string_view label_prefix) -> std::expected<IrregularRefinedOutcome, IrregularRefinedError> {
    IrregularLayoutOutput best = retained_best_output(problem);
    // Nothing reaches the best slot without passing the validator; it is
    // checked once more before it leaves the solver.
    const ValidationReport report = validate_irregular_result(problem.prepared(), best.layout.result);
    if (!report.valid) {
      std::string text;
      for (const std::string& e : report.errors) text += (text.empty() ? "" : "; ") + e;
      return std::unexpected(IrregularRefinedError::no_validated_layout(text));
    }
    out.target_reached = irregular_layout_target_reached(problem, best.state);
    // Certified only when the returned layout itself meets the sheet-count
    // lower bound with every part placed; a waste-polish budget proves nothing.
    const bool certified = meets_primary_target(problem, best.layout);
    best.layout.result.decoder =
        std::string(label_prefix) + "+" + best.layout.result.decoder;
    out.refined = std::move(best.layout);
    out.diagnostics = snapshot_layout_statistics(problem);
    out.diagnostics.search_budget_exhausted = stop.deadline_passed();
    out.diagnostics.waste_polish_budget_exhausted = polish_cap_hit(problem) || search_stopped(problem);
    out.diagnostics.primary_objective_certified = certified;
    out.diagnostics.external_seed_used = problem.warm_start_used || warm_seeded || external_seed_used(problem);
    out.cancelled = stop.cancel_requested();
    return std::move(out);
  };

  const std::string profile_name(irregular_profile_text(request.profile));
  if (certified_shortcut(problem, *problem.baseline))
    return finish("refined_irregular_" + profile_name + "_certified");

  // The baseline is decoded with small budgets; the contact decoder's full
  // decode runs beside the search and is offered as a candidate too, so the
  // search never ends worse than the contact decoder alone, and it seeds
  // the runs when it is ready early and the better start (the small-budget
  // baseline can use several times the sheets, and a search from it alone
  // rarely climbs back).
  const std::unique_ptr<FullContactDecode> beside = start_full_contact_decode(problem);
  std::optional<IrregularLayoutState> full_decode = full_decode_seed(beside.get(), problem);

  std::vector<IrregularLayoutState> seeds{initial_layout_state(problem)};
  const EvaluationPtr s0 = irregular_layout_evaluate(problem, seeds.front());
  if (full_decode && objective_better(irregular_layout_evaluate(problem, *full_decode)->summary, s0->summary))
    seeds.push_back(std::move(*full_decode));
  if (request.warm_result && !problem.warm_start_used && request.warm_result->project_id == problem.project().id) {
    if (auto warm = publish_irregular_candidate(problem, *request.warm_result)) {
      const EvaluationPtr w = irregular_layout_evaluate(problem, *warm);
      if (objective_better(w->summary, s0->summary) && !(*warm == seeds.front())) {
        seeds.push_back(std::move(*warm));
        warm_seeded = true;
      }
    }
  }

  const refined::RunPlan plan =
      layout_plan(request.profile, n, problem.polish_cap_enabled ? PlanRoad::LayoutWastePolish : PlanRoad::Layout,
                  remaining, stop, request.seed);
  auto run = run_layout_search(problem, std::move(seeds), plan, LayoutEngineSettings{});
  if (!run) return std::unexpected(IrregularRefinedError::engine(run.error()));
  if (beside) beside->publish();
  out.rounds = run->rounds;
  out.candidate_states = run->candidate_states;
  out.local_search_evaluations = run->local_search_evaluations;
  out.evaluation_limit_overruns = run->evaluation_limit_overruns;
  out.final_phase = run->final_phase;
  return finish("refined_irregular_" + profile_name);
}

}  // namespace

std::expected<IrregularRefinedOutcome, IrregularRefinedError> solve_refined_irregular(IrregularRefinedRequest request) {
  try {
    return solve(std::move(request));
  } catch (const std::bad_alloc&) {
    return std::unexpected(IrregularRefinedError::engine("out of memory"));
  } catch (const std::exception& e) {
    return std::unexpected(IrregularRefinedError::engine(e.what()));
  } catch (...) {
    return std::unexpected(IrregularRefinedError::engine("unknown failure"));
  }
}

}  // namespace nesting
