// The Refined rectangle solve entry (see solver.hpp).
#include "nesting_refined/solver.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <utility>

#include "nesting_common/checked.hpp"
#include "nesting_core/metrics.hpp"
#include "nesting_core/validation.hpp"
#include "nesting_refined/candidate_import.hpp"
#include "nesting_refined/engine_problem.hpp"
#include "nesting_refined/evaluation.hpp"
#include "nesting_refined/portfolio.hpp"
#include "nesting_refined/sheet_search.hpp"
#include "refined_engine/run.hpp"

namespace nesting::rect_refined {
namespace {

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

bool flag_set(const StopFlag& flag) { return flag && flag->load(); }

std::optional<std::int64_t> grown(std::uint64_t size, std::uint64_t kerf) {
  const auto sum = checked_add(size, kerf);
  if (!sum || *sum > static_cast<std::uint64_t>(kI64Max)) return std::nullopt;
  return static_cast<std::int64_t>(*sum);
}

GrainDirection turned(GrainDirection g) {
  return g == GrainDirection::AlongWidth ? GrainDirection::AlongHeight : GrainDirection::AlongWidth;
}

// What the baseline portfolio evaluated before the search: the decoders it
// ran and the layouts among them that the validator accepted.
struct PortfolioCounts {
  std::uint64_t attempts = 0;
  std::uint64_t feasible = 0;
};

// The evaluations of a solve: the portfolio's decoder runs, then every
// layout the search judged, whether a decoder built it from a state or it
// came in finished and was imported (the sheet search's fills, the
// baselines, repairs and constructions); the feasible ones are those that
// gave a layout. So the feasible count never exceeds the evaluation count,
// and both only grow.
std::uint64_t evaluation_total(const PortfolioCounts& portfolio, std::uint64_t decoded, std::uint64_t imported) {
  return saturating_add(saturating_add(portfolio.attempts, decoded), imported);
}

// The progress sink of the problem: the problem's counters turned into the
// solve's evaluation and feasible totals.
std::shared_ptr<const ProgressSink> solve_progress(const std::shared_ptr<const ProgressSink>& sink,
                                                   PortfolioCounts portfolio) {
  if (!sink || !*sink) return nullptr;
  return std::make_shared<const ProgressSink>(
      [sink, portfolio](std::uint64_t imported, std::uint64_t evaluations, std::uint64_t hits, std::uint64_t decoded,
                        std::uint64_t feasible) {
        (*sink)(imported, evaluations, hits, evaluation_total(portfolio, decoded, imported),
                saturating_add(portfolio.feasible, feasible));
      });
}

// The run summary of an engine run over either problem.
RefinedRunSummary summary_of(const refined::WorkerStatistics& stats, const StopFlag& cancel,
                             const BudgetDeadline& deadline) {
  RefinedRunSummary out;
  out.stopped = stats.cancel_stops > 0 || flag_set(cancel);
  out.terminated_early = out.stopped || stats.time_stops > 0 || deadline_reached(deadline);
  out.rounds = stats.main_loop_rounds;
  out.evaluations = refined::evaluation_total(stats);
  return out;
}

RefinedCounters counters_of(const LayoutProblem& problem) {
  return RefinedCounters{problem.imported_candidates.load(), problem.evaluate_calls.load(),
                         problem.evaluation_cache_hits.load(), problem.decoder_evaluations.load(),
                         problem.feasible_evaluations.load()};
}

refined::RunDuration time_left(const BudgetClock::time_point& deadline) {
  const auto left = std::max(deadline - BudgetClock::now(), BudgetClock::duration::zero());
  const auto ns = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
  return refined::RunDuration{ns / 1'000'000'000ULL, static_cast<std::uint32_t>(ns % 1'000'000'000ULL)};
}

std::chrono::milliseconds native_service_allowance(SolveProfile profile) {
  switch (profile) {
    case SolveProfile::Quick: return std::chrono::milliseconds(250);
    case SolveProfile::Standard: return std::chrono::milliseconds(500);
    case SolveProfile::Strong: return std::chrono::milliseconds(1000);
  }
  return std::chrono::milliseconds(250);
}

// What both roads share once their search has returned: the refined layout
// out of the best slot (or the best baseline), checked once more by the
// independent validator, its state, objective and waste metrics.
struct Assembled {
  CandidateLayout refined;
  LayoutState state;
  LayoutObjective objective;
};

Assembled assemble_refined(const LayoutProblem& problem, const CandidateLayout& best_baseline,
                           const LayoutState* fallback_state, const LayoutEvaluation* run_best) {
  Assembled out;
  std::optional<CandidateLayout> slot;
  {
    // Workers offer to the slot concurrently, so among layouts of equal
    // objective the slot keeps whichever came first; the run's own best is
    // reproducible from the seed and wins such a tie.
    std::lock_guard lock(problem.best.mutex);
    if (problem.best.best) {
      const auto& [objective, layout] = *problem.best.best;
      if (run_best && run_best->layout && run_best->objective == objective)
        slot = *run_best->layout;
      else if (layout)
        slot = *layout;
    }
  }
  // The slot only ever holds validated layouts; a layout the validator
  // refuses now is never returned: the best baseline replaces it.
  if (!slot || !validate_nesting_result(problem.project(), *slot).valid) slot = best_baseline;
  out.refined = std::move(*slot);
  if (auto imported = validate_candidate_layout(problem, out.refined)) {
    out.state = std::move(imported->first);
  } else if (fallback_state) {
    out.state = layout_problem_clone_state(*fallback_state);
  } else {
    out.state = state_from_candidate(problem, out.refined);
  }
  const WasteOptimization& waste = problem.waste();
  const ReusableWasteMetrics refined_waste = compute_reusable_waste_metrics(
      problem.project(), out.refined.sheets, waste.minimum_reusable_width, waste.minimum_reusable_height);
  out.objective = make_layout_objective(out.refined.metrics, refined_waste, out.refined.validation.valid);
  return out;
}

void finish_common(RefinedRectangleOutcome& out, const LayoutProblem& problem, const std::vector<CandidateLayout>& baselines,
                   PortfolioCounts portfolio, const RefinedRectangleSettings& settings) {
  const std::uint64_t min_w = settings.waste.minimum_reusable_width;
  const std::uint64_t min_h = settings.waste.minimum_reusable_height;
  out.baseline_waste = compute_reusable_waste_metrics(problem.project(), out.baseline.sheets, min_w, min_h);
  out.refined_waste = compute_reusable_waste_metrics(problem.project(), out.refined.sheets, min_w, min_h);
  out.baselines = baselines;
  out.waste = settings.waste;
  out.counters = counters_of(problem);
  out.decoder_evaluation_total =
      evaluation_total(portfolio, out.counters.decoder_evaluations, out.counters.imported_candidates);
  out.feasible_evaluation_total = saturating_add(portfolio.feasible, out.counters.feasible_evaluations);
  out.cancelled = flag_set(settings.cancel) || out.summary.stopped;
  if (settings.progress && *settings.progress)
    (*settings.progress)(out.counters.imported_candidates, out.counters.evaluate_calls, out.counters.cache_hits,
                         out.decoder_evaluation_total, out.feasible_evaluation_total);
}

std::expected<RefinedRectangleOutcome, RefinedSolveError> sheet_search_road(
    const NestingProjectWire& project, const SheetSearchInput& input, SolveProfile profile, std::uint64_t seed,
    const RefinedRectangleSettings& settings, const std::vector<CandidateLayout>& baselines,
    PortfolioCounts portfolio, const CandidateLayout& best) {
  auto built = build_layout_problem(project, settings.cancel, solve_progress(settings.progress, portfolio),
                                    true, settings.certified_policy, settings.waste);
  if (!built) return std::unexpected(RefinedSolveError::from_decoder(std::move(built.error())));
  LayoutProblem& problem = **built;
  problem.set_deadline(settings.deadline);
  for (const CandidateLayout& b : baselines) (void)validate_candidate_layout(problem, b);

  auto searched = settings.sheet_search(SheetSearchCall{&problem, &input, profile, seed, settings.deadline, settings.cancel});
  if (!searched) return std::unexpected(std::move(searched.error()));

  RefinedRectangleOutcome out;
  out.sheet_search_road = true;
  out.profile = profile;
  out.seed = seed;
  out.summary = searched->summary;
  Assembled assembled = assemble_refined(problem, best, nullptr, nullptr);
  assembled.objective = layout_final_objective(problem, assembled.state);
  out.refined = std::move(assembled.refined);
  out.refined.decoder = "refined_" + std::string(profile_text(profile)) + "+packingsolver_native_geometry";
  out.refined_state = std::move(assembled.state);
  out.refined_objective = assembled.objective;
  out.baseline = best;

  AdapterDiagnostics d = layout_adapter_diagnostics(problem);
  const AdapterDiagnostics& n = searched->native;
  // Every native field but the two frontier counters, which the sheet search does not have.
  AdapterDiagnostics native = n;
  native.native_frontier_layers = 0;
  native.native_frontier_peak = 0;
  native.native_geometry_enabled = true;
#define NESTING_KEEP_LAYOUT_COUNTER(name) native.name = d.name;
  NESTING_LAYOUT_COUNTERS(NESTING_KEEP_LAYOUT_COUNTER)
#undef NESTING_KEEP_LAYOUT_COUNTER
  native.repair_candidates_generated = searched->repair_candidates_generated;
  native.recombination_candidates_generated = searched->recombination_candidates_generated;
  native.recombination_preserved_sheets =
      saturating_add(d.recombination_preserved_sheets, searched->recombination_preserved_sheets);
  out.diagnostics = native;
  out.optimality = optimality_certificate(problem, out.summary.terminated_early);
  finish_common(out, problem, baselines, portfolio, settings);
  return out;
}

std::expected<RefinedRectangleOutcome, RefinedSolveError> engine_road(
    NestingProjectWire project, std::uint64_t part_count, SolveProfile profile, std::uint64_t seed,
    const RefinedRectangleSettings& settings, const std::vector<CandidateLayout>& baselines,
    PortfolioCounts portfolio, const CandidateLayout& best) {
  auto built = build_layout_problem(std::move(project), settings.cancel,
                                    solve_progress(settings.progress, portfolio), settings.native_enabled,
                                    settings.certified_policy, settings.waste);
  if (!built) return std::unexpected(RefinedSolveError::from_decoder(std::move(built.error())));
  LayoutProblem& problem = **built;
  problem.set_deadline(settings.deadline);
  problem.set_native_service(settings.native_service, native_service_allowance(profile));

  std::vector<LayoutState> seeds;
  for (const CandidateLayout& b : baselines) {
    auto imported = validate_candidate_layout(problem, b);
    if (!imported) continue;
    if (std::find(seeds.begin(), seeds.end(), imported->first) == seeds.end()) seeds.push_back(std::move(imported->first));
  }

  const LayoutEngineProblem engine_problem(problem, LayoutEngineSettings{});
  auto run = refined::run_refined_workers(
      engine_problem, std::move(seeds),
      refined_rectangle_plan(profile, part_count, settings.native_enabled, settings.deadline, settings.cancel, seed));
  if (!run) return std::unexpected(RefinedSolveError::from_engine(describe(run.error())));

  RefinedRectangleOutcome out;
  out.profile = profile;
  out.seed = seed;
  out.summary = summary_of(run->statistics, settings.cancel, settings.deadline);

  Assembled assembled = assemble_refined(problem, best, &run->best.state, &run->best.evaluation);
  const std::string previous = assembled.refined.decoder;
  out.refined = std::move(assembled.refined);
  out.refined.decoder = "refined_" + std::string(profile_text(profile)) + "+" + previous;
  out.refined_state = std::move(assembled.state);
  out.refined_objective = assembled.objective;
  out.baseline = best;
  out.diagnostics = layout_adapter_diagnostics(problem);
  out.diagnostics.native_geometry_enabled = false;
  out.optimality = optimality_certificate(problem, out.summary.terminated_early);
  out.oracle_evidence = snapshot_oracle_evidence(problem);
  finish_common(out, problem, baselines, portfolio, settings);
  return out;
}

}  // namespace

std::string_view profile_text(SolveProfile profile) {
  static constexpr std::array<std::string_view, 3> kNames{"quick", "standard", "strong"};
  const auto i = static_cast<std::size_t>(profile);
  return i < kNames.size() ? kNames[i] : kNames[0];
}

std::string describe(const RefinedSolveError& error) {
  switch (error.kind) {
    case RefinedSolveError::Kind::Decoder: return describe(error.decoder);
    case RefinedSolveError::Kind::Cancelled: return "nesting solve was cancelled before it started";
    case RefinedSolveError::Kind::Engine: return "Refined search failed: " + error.engine;
  }
  return "Refined search failed";
}

std::expected<SheetSearchResult, RefinedSolveError> run_native_sheet_search(const SheetSearchCall& call) {
  if (!call.problem || !call.input)
    return std::unexpected(RefinedSolveError::from_decoder(DecoderError::invalid_layout({"validated baseline"})));
  const LayoutProblem& problem = *call.problem;
  const SheetSearchInput& input = *call.input;
  std::vector<std::uint8_t> flips;
  flips.reserve(input.turned.size());
  for (const bool turned : input.turned) flips.push_back(turned ? 1 : 0);
  auto searched = run_sheet_search(problem, input.items, std::move(flips), input.bin_width, input.bin_height,
                                   call.profile, call.seed, call.deadline, call.cancel);
  if (!searched) {
    const SheetSearchError& e = searched.error();
    if (e.kind == SheetSearchError::Kind::Engine) return std::unexpected(RefinedSolveError::from_engine(describe(e)));
    return std::unexpected(RefinedSolveError::from_decoder(DecoderError::invalid_layout(e.messages)));
  }
  // all_native_failed needs nothing here: the best slot still holds the
  // validated baseline, and the failures are in native_subproblem_errors.
  SheetSearchResult out;
  out.summary = summary_of(searched->statistics, call.cancel, call.deadline);
  add_sheet_search_diagnostics(searched->report, out.native);
  out.recombination_preserved_sheets = searched->report.recombination_preserved_sheets;
  // The candidates that the sheet search's own repair and recombination
  // hooks handed to its engine run; the layout problem's counters of these
  // names belong to the layout search's hooks, which the sheet search does
  // not call.
  out.repair_candidates_generated = searched->report.repair_candidates_generated;
  out.recombination_candidates_generated = searched->report.recombination_candidates_generated;
  return out;
}

std::optional<SheetSearchInput> sheet_search_input(const NestingProjectWire& project) {
  if (project.stock.size() != 1 || project.machine.require_guillotine || project.parts.empty()) return std::nullopt;
  const StockSheetType& stock = project.stock.front();
  const GrainDirection gs = stock.grain_direction;
  SheetSearchInput out;
  for (const PartType& part : project.parts) {
    const GrainDirection gp = part.grain_direction;
    const bool grain_free = gp == gs || gp == GrainDirection::None || gs == GrainDirection::None;
    std::uint32_t fixed = 1;
    if (!part.rotation_allowed) {
      if (!grain_free) return std::nullopt;
    } else {
      const bool both = gp != GrainDirection::None && gs != GrainDirection::None;
      if (both && gp != gs && turned(gp) != gs) return std::nullopt;
      fixed = both ? 1 : 0;
    }
    if (part.material_id && stock.material_id != part.material_id) return std::nullopt;
    const auto w = grown(part.width, project.kerf);
    const auto h = grown(part.height, project.kerf);
    if (!w || !h || part.quantity < 1 || part.quantity > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
      return std::nullopt;
    if (grain_free) {
      out.items.push_back(SheetSearchItem{*w, *h, static_cast<std::int32_t>(part.quantity), static_cast<std::int32_t>(fixed)});
      out.turned.push_back(false);
    } else {
      out.items.push_back(SheetSearchItem{*h, *w, static_cast<std::int32_t>(part.quantity), static_cast<std::int32_t>(fixed)});
      out.turned.push_back(true);
    }
  }
  const auto lr = checked_add(stock.margins.left, stock.margins.right);
  const auto tb = checked_add(stock.margins.top, stock.margins.bottom);
  if (!lr || !tb) return std::nullopt;
  const auto uw = checked_sub(stock.width, *lr);
  const auto uh = checked_sub(stock.height, *tb);
  if (!uw || !uh) return std::nullopt;
  const auto bw = grown(*uw, project.kerf);
  const auto bh = grown(*uh, project.kerf);
  if (!bw || !bh) return std::nullopt;
  out.bin_width = *bw;
  out.bin_height = *bh;
  return out;
}

refined::RunPlan refined_rectangle_plan(SolveProfile profile, std::uint64_t part_count, bool native_enabled,
                                        const BudgetDeadline& deadline, StopFlag cancel, std::uint64_t seed) {
  const bool small = part_count < 13;
  refined::RunPlan plan;
  // Values per profile: quick, standard, strong.
  const auto pick = [profile](std::uint64_t quick, std::uint64_t standard, std::uint64_t strong) {
    return profile == SolveProfile::Quick ? quick : profile == SolveProfile::Standard ? standard : strong;
  };
  plan.candidate_budget = pick(48, 240, 960);
  plan.evaluation_budget = pick(192, 960, 3840);
  plan.operator_prior = std::nullopt;
  if (deadline) plan.time_limit = time_left(*deadline);
  plan.workers = pick(1, 3, 6);
  // The workers take turns on the calling thread: the layout problem's
  // target test and best slot are shared by all workers, so workers on
  // threads of their own would see each other's progress in a different
  // order on every run, and the same seed would no longer give the same layout.
  plan.parallelism = refined::Parallelism::sequential();
  plan.rounds = pick(small ? 6 : 8, 20, 40);
  plan.stagnation_rounds = pick(3, 5, 8);
  plan.pool_capacity = pick(2, 3, 4);
  plan.pool_elite_slots = 1;
  plan.neighbour_samples = pick(3, 4, 6);
  plan.first_batch_width = native_enabled ? 1 : pick(4, 5, 6);
  plan.batch_width = pick(12, 16, 24);
  plan.reserve_c = 1;
  plan.neighbour_moves = pick(small ? 1 : 3, 4, 6);
  plan.signature_prefix_length = pick(small ? 2 : 8, 12, 18);
  plan.kick_patience = 3;
  plan.kick_spread = pick(2, 3, 4);
  plan.kick_repeats = 4;
  plan.stage_count = 3;
  plan.local_search_fraction = 0.0;
  plan.sync_rounds = 8;
  plan.plan_jitter = 1;
  plan.polish_width = 8;
  plan.polish_depth = 8;
  plan.polish_rounds = 0;
  plan.reserve_a = 1;
  plan.reserve_b = 1;
  plan.reserve_d = 512;
  plan.reserve_e = 2048;
  plan.signature_capacity = 4096;
  plan.learning_capacity = 65536;
  plan.pair_capacity = 4096;
  plan.elite_capacity = 64;
  plan.kick_width = pick(2, 3, 4);
  plan.kick_limit = 16;
  plan.cancel_flag = std::move(cancel);
  plan.observer = nullptr;
  plan.seed = seed;
  plan.batch_share_ppm = 500000;
  plan.band_threshold_ppm = 200000;
  plan.intensify_share_ppm = 250000;
  plan.kick_share_ppm = 500000;
  // Learning pays off once a worker runs long enough to use it.
  plan.learning = profile != SolveProfile::Quick;
  plan.polish_mode = refined::PolishMode::PhaseThreeOrStalledPhaseOne;
  return plan;
}

std::expected<RefinedRectangleOutcome, RefinedSolveError> solve_refined_rectangles(NestingProjectWire project,
                                                                                   SolveProfile profile,
                                                                                   std::uint64_t seed,
                                                                                   RefinedRectangleSettings settings) {
  const std::uint64_t part_count = expand_part_instances(project).size();

  if (flag_set(settings.cancel)) return std::unexpected(RefinedSolveError::cancelled());
  BaselinePortfolioSettings portfolio_settings;
  portfolio_settings.cancel = settings.cancel;
  portfolio_settings.deadline = settings.deadline;
  portfolio_settings.stop_at_first_success = settings.native_enabled;
  if (settings.progress && *settings.progress)
    portfolio_settings.progress = [&settings](std::uint64_t attempts, std::uint64_t feasible) {
      (*settings.progress)(0, 0, 0, attempts, feasible);
    };
  BaselinePortfolio portfolio = run_baseline_portfolio(project, portfolio_settings);
  if (portfolio.baselines.empty()) {
    if (portfolio.cancelled) return std::unexpected(RefinedSolveError::cancelled());
    if (portfolio.deadline_reached) return std::unexpected(RefinedSolveError::from_decoder(DecoderError::stop()));
    return std::unexpected(RefinedSolveError::from_decoder(
        portfolio.last_error.value_or(DecoderError::invalid_project({"no decoder baseline"}))));
  }
  const std::uint64_t min_w = settings.waste.minimum_reusable_width;
  const std::uint64_t min_h = settings.waste.minimum_reusable_height;
  // Never empty here, so a best baseline exists.
  const CandidateLayout best = *best_baseline(portfolio.baselines, project, min_w, min_h);
  const PortfolioCounts counts{portfolio.attempts, portfolio.baselines.size()};

  if (settings.native_enabled && settings.sheet_search)
    if (const auto input = sheet_search_input(project))
      return sheet_search_road(project, *input, profile, seed, settings, portfolio.baselines, counts, best);
  return engine_road(std::move(project), part_count, profile, seed, settings, portfolio.baselines, counts, best);
}

}  // namespace nesting::rect_refined
