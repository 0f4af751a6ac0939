// The engine road of the Refined rectangle solve: the generic engine over
// the layout problem.
#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "layout/candidate_states.hpp"
#include "layout/evaluation.hpp"
#include "layout/engine_instances.hpp"
#include "solve_roads.hpp"

namespace nesting::rect_refined::solve_roads {
namespace {

// The time grows with the profile, from 250 ms to 500 ms to 1000 ms. A value that matches no case
// leaves the switch and gets the same 250 ms as Quick.
std::chrono::milliseconds native_service_allowance(SolveProfile profile) {
  switch (profile) {
    case SolveProfile::Quick: return std::chrono::milliseconds(250);
    case SolveProfile::Standard: return std::chrono::milliseconds(500);
    case SolveProfile::Strong: return std::chrono::milliseconds(1000);
  }
  return std::chrono::milliseconds(250);
}

}  // namespace

// Seeds the worker run with the baselines that pass validation, then assembles the run's best
// state together with `best`. A failed problem build or a failed run is returned as an error,
// while a refused baseline just leaves one seed fewer.
std::expected<RefinedRectangleOutcome, RefinedSolveError> engine_road(
    NestingProjectWire project, std::uint64_t part_count, const RefinedRectangleRequest& request,
    const std::vector<CandidateLayout>& baselines, PortfolioCounts portfolio, const CandidateLayout& best) {
  const SolveProfile profile = request.profile;
  const std::uint64_t seed = request.seed;
  auto built = build_layout_problem(std::move(project), request.stop,
                                    solve_progress(request.progress, portfolio), request.native_enabled,
                                    request.certified_policy, request.waste);
  if (!built) return std::unexpected(RefinedSolveError::from_decoder(std::move(built.error())));
  // The reference points into what `built` owns, so `built` must live until the function returns.
  LayoutProblem& problem = **built;
  problem.set_native_service(request.native_service, native_service_allowance(profile));

  std::vector<LayoutState> seeds;
  for (const CandidateLayout& b : baselines) {
    auto imported = validate_candidate_layout(problem, b);
    if (!imported) continue;
    // Two baselines can import to the same state. Only the first is kept, so the seeds are
    // distinct and in baseline order.
    if (std::find(seeds.begin(), seeds.end(), imported->first) == seeds.end()) seeds.push_back(std::move(imported->first));
  }

  const LayoutEngineProblem engine_problem(problem, LayoutEngineSettings{});
  auto run = refined::run_refined_workers(
      engine_problem, std::move(seeds),
      refined_rectangle_plan(profile, part_count, request.native_enabled, request.stop, seed));
  if (!run) return std::unexpected(RefinedSolveError::from_engine(describe(run.error())));

  RefinedRectangleOutcome out;
  out.profile = profile;
  out.seed = seed;
  out.summary = summary_of(run->statistics, request.stop);

  Assembled assembled = assemble_refined(problem, best, &run->best.state, &run->best.evaluation);
  // The decoder name is copied before `assembled.refined` is moved from, because the new name is
  // built around it: a previous name "a" becomes "refined_", the profile text, then "+a".
  const std::string previous = assembled.refined.decoder;
  out.refined = std::move(assembled.refined);
  out.refined.decoder = "refined_" + std::string(profile_text(profile)) + "+" + previous;
  out.refined_state = std::move(assembled.state);
  out.refined_objective = assembled.objective;
  out.baseline = best;
  out.diagnostics = layout_adapter_diagnostics(problem);
  // This has to follow the assignment above, which replaces the whole diagnostics value.
  out.diagnostics.native_geometry_enabled = false;
  // Reads `terminated_early`, so the summary must already be filled in.
  out.optimality = optimality_certificate(problem, out.summary.terminated_early);
  out.oracle_evidence = snapshot_oracle_evidence(problem);
  finish_common(out, problem, baselines, portfolio, request);
  return out;
}

}  // namespace nesting::rect_refined::solve_roads
