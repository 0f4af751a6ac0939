// The Refined rectangle solve entry (see solver.hpp): the baseline
// portfolio, the choice of road (solve_roads.hpp), the sheet search's input
// and the engine settings per profile.
#include "nesting_refined/solver.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <utility>

#include "nesting_common/checked.hpp"
#include "nesting_refined/candidate_import.hpp"
#include "nesting_refined/portfolio.hpp"
#include "sheet_search/native.hpp"
#include "solve_roads.hpp"

namespace nesting::rect_refined {
namespace {


// The size with one kerf added, or none when the sum does not fit the signed 64-bit sizes of the
// native items.
std::optional<std::int64_t> grown(std::uint64_t size, std::uint64_t kerf) {
  const auto sum = checked_add(size, kerf);
  if (!sum || *sum > static_cast<std::uint64_t>(kI64Max)) return std::nullopt;
  return static_cast<std::int64_t>(*sum);
}

// Swaps the two grain directions. None would come out as AlongWidth, so the caller must rule it
// out first, as sheet_search_input does.
GrainDirection turned(GrainDirection g) {
  return g == GrainDirection::AlongWidth ? GrainDirection::AlongHeight : GrainDirection::AlongWidth;
}

refined::RunDuration time_left(const BudgetClock::time_point& deadline) {
  return refined::run_duration(deadline - BudgetClock::now());
}

}  // namespace

// The names stand in the order of the enum's values; a value past the last one reads as "quick".
std::string_view profile_text(SolveProfile profile) {
  static constexpr std::array<std::string_view, 3> kNames{"quick", "standard", "strong"};
  const auto i = static_cast<std::size_t>(profile);
  return i < kNames.size() ? kNames[i] : kNames[0];
}

RefinedSolveError RefinedSolveError::from_decoder(DecoderError error) {
  // The text is made first because the error itself is moved into the result on the next line.
  std::string text = describe(error);
  return {Kind::Decoder, std::move(text), std::move(error)};
}

RefinedSolveError RefinedSolveError::cancelled() {
  return {Kind::Cancelled, "nesting solve was cancelled before it started", {}};
}

RefinedSolveError RefinedSolveError::from_engine(const std::string& name) {
  return {Kind::Engine, "Refined search failed: " + name, {}};
}

RefinedSolveError RefinedSolveError::time_limit() {
  return {Kind::TimeLimit, std::string(kTimeLimitBeforeLayoutMessage), {}};
}

// Turns a project into the native search's items and bin, or gives none when the native fills
// cannot represent it, which sends the solve down the engine road. Items and turned flags are
// pushed together, one pair per part type, so index i means the same part in project.parts, items
// and turned.
std::optional<SheetSearchInput> sheet_search_input(const NestingProjectWire& project) {
  if (project.stock.size() != 1 || project.machine.require_guillotine || project.parts.empty()) return std::nullopt;
  const StockSheetType& stock = project.stock.front();
  const GrainDirection gs = stock.grain_direction;
  SheetSearchInput out;
  for (const PartType& part : project.parts) {
    const GrainDirection gp = part.grain_direction;
    // True when the part may lie as drawn: the grains agree, or one side has none.
    const bool grain_free = gp == gs || gp == GrainDirection::None || gs == GrainDirection::None;
    // 1 keeps the item in the orientation given here, 0 leaves the packer free to turn it.
    std::uint32_t fixed = 1;
    if (!part.rotation_allowed) {
      // A part that may not be rotated and whose grain crosses the sheet's has no legal
      // orientation.
      if (!grain_free) return std::nullopt;
    } else {
      const bool both = gp != GrainDirection::None && gs != GrainDirection::None;
      if (both && gp != gs && turned(gp) != gs) return std::nullopt;
      // With a grain on both sides exactly one orientation is right, so it is chosen below and
      // fixed, although the part itself may rotate.
      fixed = both ? 1 : 0;
    }
    // A part without a material goes on any stock; one that names a material needs the same one on
    // the sheet.
    if (part.material_id && stock.material_id != part.material_id) return std::nullopt;
    const auto w = grown(part.width, project.kerf);
    const auto h = grown(part.height, project.kerf);
    if (!w || !h || part.quantity < 1 || part.quantity > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
      return std::nullopt;
    // A crossing grain is settled by swapping the sides beforehand. A 300 × 200 part along the
    // width, on stock along the height with kerf 4, becomes a fixed 204 × 304 item flagged as
    // turned; the flag lets the search know that the item's sides are swapped against the part's.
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
  // Margins wider or higher than the sheet leave no usable area, and the project is declined.
  const auto uw = checked_sub(stock.width, *lr);
  const auto uh = checked_sub(stock.height, *tb);
  if (!uw || !uh) return std::nullopt;
  // The bin grows by one kerf as well, because the last part in a row needs no cut after it. With
  // usable width 100 and kerf 3, two parts of 48 take 51 + 51 = 102 of 103; against an ungrown 100
  // they would be refused, though 48 + 3 + 48 = 99 fits.
  const auto bw = grown(*uw, project.kerf);
  const auto bh = grown(*uh, project.kerf);
  if (!bw || !bh) return std::nullopt;
  // A sheet or an order too large for the native knapsack's 64-bit areas
  // would fail every native fill; the engine road takes the project instead.
  if (!validate_native_order(*bw, *bh, out.items)) return std::nullopt;
  out.bin_width = *bw;
  out.bin_height = *bh;
  return out;
}

refined::RunPlan refined_rectangle_plan(SolveProfile profile, std::uint64_t part_count, bool native_enabled,
                                        const StopToken& stop, std::uint64_t seed) {
  // Below 13 parts the quick profile takes smaller values: 6 rounds instead of 8, 1 neighbour move
  // instead of 3 and a signature prefix of 2 instead of 8. Standard and strong ignore the part
  // count.
  const bool small = part_count < 13;
  refined::RunPlan plan;
  // Values per profile: quick, standard, strong.
  const auto pick = [profile](std::uint64_t quick, std::uint64_t standard, std::uint64_t strong) {
    return profile == SolveProfile::Quick ? quick : profile == SolveProfile::Standard ? standard : strong;
  };
  plan.candidate_budget = pick(48, 240, 960);
  // Four times the candidate budget in each profile, so the two should be changed together.
  plan.evaluation_budget = pick(192, 960, 3840);
  plan.operator_prior = std::nullopt;
  // Measured when the plan is built, so time already spent before that is not granted again.
  // Without a deadline the plan's time limit is left untouched.
  if (stop.deadline) plan.time_limit = time_left(*stop.deadline);
  plan.workers = pick(1, 3, 6);
  // One thread per worker. The workers share the layout problem, but each
  // tests the target on its own states and the best slot breaks ties by
  // layout, so equal seeds and budgets still give equal layouts.
  plan.parallelism = refined::Parallelism::workers(plan.workers);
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
  // The engine watches the caller's own stop flag, so a cancel reaches a run in progress.
  plan.cancel_flag = stop.flag;
  plan.observer = nullptr;
  plan.seed = seed;
  // The ppm fields are parts per million: 500000 is a half, 250000 a quarter, 200000 a fifth.
  plan.batch_share_ppm = 500000;
  plan.band_threshold_ppm = 200000;
  plan.intensify_share_ppm = 250000;
  plan.kick_share_ppm = 500000;
  // Learning pays off once a worker runs long enough to use it.
  plan.learning = profile != SolveProfile::Quick;
  plan.polish_mode = refined::PolishMode::PhaseThreeOrStalledPhaseOne;
  return plan;
}

// Runs the baseline portfolio first, so either road starts from a finished layout. The sheet
// search road is taken when native fills are enabled, a runner is attached and the project can be
// expressed as its input; otherwise the engine road runs.
std::expected<RefinedRectangleOutcome, RefinedSolveError> solve_refined_rectangles(RefinedRectangleRequest request) {
  // Counts single parts, not part types, and must come before the project is moved out of the
  // request at the end.
  const std::uint64_t part_count = expand_part_instances(request.project).size();

  if (request.stop.cancel_requested()) return std::unexpected(RefinedSolveError::cancelled());
  BaselinePortfolioSettings portfolio_settings;
  portfolio_settings.stop = request.stop;
  // With native fills enabled one successful baseline is enough to start from; without them the
  // portfolio is not cut short at its first success.
  portfolio_settings.stop_at_first_success = request.native_enabled;
  // The three zeros stand for the layout problem's counters, since that problem does not exist
  // yet. The callback holds the request by reference, so it must not outlive this call.
  if (request.progress && *request.progress)
    portfolio_settings.progress = [&request](std::uint64_t attempts, std::uint64_t feasible) {
      (*request.progress)(0, 0, 0, attempts, feasible);
    };
  BaselinePortfolio portfolio = run_baseline_portfolio(request.project, portfolio_settings);
  if (portfolio.baselines.empty()) {
    // A cancel is reported ahead of a passed deadline, and a decoder's error comes last, when
    // neither explains the missing baseline.
    if (portfolio.cancelled) return std::unexpected(RefinedSolveError::cancelled());
    if (portfolio.deadline_reached) return std::unexpected(RefinedSolveError::time_limit());
    return std::unexpected(RefinedSolveError::from_decoder(
        portfolio.last_error.value_or(DecoderError::invalid_project({"no decoder baseline"}))));
  }
  const std::uint64_t min_w = request.waste.minimum_reusable_width;
  const std::uint64_t min_h = request.waste.minimum_reusable_height;
  // Never empty here, so a best baseline exists.
  const CandidateLayout best = *best_baseline(portfolio.baselines, request.project, min_w, min_h);
  // Each baseline kept counts as one feasible evaluation; both roads add their own counts on top
  // of these.
  const solve_roads::PortfolioCounts counts{portfolio.attempts, portfolio.baselines.size()};

  if (request.native_enabled && request.sheet_search)
    if (const auto input = sheet_search_input(request.project))
      return solve_roads::sheet_search_road(request, *input, portfolio.baselines, counts, best);
  // The engine road takes the project over; it reads only the request's other fields.
  NestingProjectWire project = std::move(request.project);
  return solve_roads::engine_road(std::move(project), part_count, request, portfolio.baselines, counts, best);
}

}  // namespace nesting::rect_refined
