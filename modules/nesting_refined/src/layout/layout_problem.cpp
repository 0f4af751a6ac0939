// Building the layout problem and the operations that only read or snapshot it.
#include "layout/layout_problem.hpp"

#include <algorithm>
#include <chrono>

#include "nesting_common/checked.hpp"
#include "nesting_core/bounds.hpp"
#include "layout/hashing.hpp"
#include "layout/model_helpers.hpp"

namespace nesting::rect_refined {

LayoutProblem::LayoutProblem(Key, PreparedNestingProject prepared, PrimaryObjectiveLowerBound lower_bound,
                             WasteOptimization waste, StopToken stop, std::shared_ptr<const ProgressSink> progress,
                             bool native_enabled, bool certified_policy)
    : prepared_(std::move(prepared)),
      lower_bound_(lower_bound),
      waste_(waste),
      stop_(std::move(stop)),
      progress_(std::move(progress)),
      native_enabled_(native_enabled),
      certified_policy_(certified_policy) {
  // Groups of identical parts, keyed by part type id in order of first appearance.
  std::unordered_map<std::string, std::uint64_t> group_by_type;
  // Reads the member, since the parameter has already been moved from.
  const auto& instances = prepared_.instances();
  part_group_of_.reserve(instances.size());
  for (std::uint64_t i = 0; i < instances.size(); ++i) {
    // The proposed group number is the current group count, so a group must be appended exactly
    // when the insertion succeeds. Types A, B, A give the groups {0, 2} and {1}, and
    // part_group_of_ becomes 0, 1, 0.
    auto [it, inserted] = group_by_type.try_emplace(instances[i].part_type_id, part_groups_.size());
    if (inserted) part_groups_.emplace_back();
    part_groups_[it->second].push_back(i);
    part_group_of_.push_back(it->second);
  }
}

// Covers sheet index, size and each placement's rectangle and rotation, in placement order, but no
// part ids. A container using this hash needs an equality that tells sheets apart whenever one of
// these fields differs.
std::size_t LayoutProblem::WasteSheetHash::operator()(const SheetLayout& s) const noexcept {
  std::uint64_t h = fnv_word(fnv_word(fnv_word(kFnvOffsetBasis, s.sheet_index), s.width), s.height);
  for (const Placement& p : s.placements) {
    h = fnv_word(fnv_word(h, p.x), p.y);
    h = fnv_word(fnv_word(h, p.width), p.height);
    h = fnv_word(h, p.rotated ? 1 : 0);
  }
  // Multiplication carries only upwards, so the low bits never see the high ones. Folding the high
  // bits down helps tables that pick buckets by the low bits.
  return static_cast<std::size_t>(h ^ (h >> 29));
}

std::optional<std::uint64_t> LayoutProblem::part_index(std::string_view instance_id) const {
  // instances_by_id lists positions sorted by id: a binary search needs no extra map.
  const auto& by_id = prepared_.instances_by_id();
  const auto& instances = prepared_.instances();
  auto it = std::lower_bound(by_id.begin(), by_id.end(), instance_id,
                             [&](std::uint32_t pos, std::string_view id) { return instances[pos].id < id; });
  // The search returns the first id not less than the one wanted, so a missing id can land on a
  // neighbour: looking for b among a and c stops at c. The exact comparison turns that into no
  // result.
  if (it == by_id.end() || instances[*it].id != instance_id) return std::nullopt;
  return *it;
}

std::expected<std::unique_ptr<LayoutProblem>, DecoderError> build_layout_problem(
    NestingProjectWire project, StopToken stop, std::shared_ptr<const ProgressSink> progress, bool native_enabled,
    bool certified_policy, WasteOptimization waste) {
  auto prepared = prepare_nesting_project(project);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  // The bound has to be computed before the prepared project is moved into the new problem. If
  // there is no bound, the caller gets an invalid project error instead of a problem.
  const auto bound = primary_objective_lower_bound(prepared->project());
  if (!bound) return std::unexpected(DecoderError::invalid_project({kNoUsableStockMessage}));
  return std::make_unique<LayoutProblem>(LayoutProblem::Key{}, std::move(*prepared), *bound, waste, std::move(stop),
                                         std::move(progress), native_enabled, certified_policy);
}

const NestingProjectWire& layout_problem_project(const LayoutProblem& problem) { return problem.project(); }

// Copies the layout while the lock is held, so the caller's result is unaffected by a later change
// of the best entry. Empty until an entry with a layout exists.
std::optional<CandidateLayout> snapshot_best_candidate(const LayoutProblem& problem) {
  auto best = problem.best_.lock();
  if (!*best || !(*best)->second) return std::nullopt;
  return *(*best)->second;
}

// Gives the usable stock area of the sheets, from which layout_target_reached subtracts the placed
// part area.
u128 sum_part_area_by_id(const std::vector<SheetLayout>& sheets, const LayoutProblem& problem) {
  return sum_usable_stock_area(sheets, problem.project());
}

bool layout_target_reached(const LayoutProblem& problem, const LayoutObjective& objective,
                           const CandidateLayout& layout) {
  // Without the certified policy and a certifiable bound the target never counts as reached,
  // however good the layout is.
  if (!problem.certified_policy() || !problem.lower_bound().certifiable) return false;
  const SolveMetrics& m = layout.metrics;
  const PrimaryObjectiveLowerBound& bound = problem.lower_bound();
  // All requested parts must be placed, and cost and sheet count must both equal the lower bound.
  if (m.placed_part_count != m.requested_part_count || m.material_cost_micros != bound.material_cost_micros ||
      m.used_sheet_count != bound.used_sheet_count)
    return false;
  const u128 usable = sum_part_area_by_id(layout.sheets, problem);
  // The areas are unsigned, so the comparison prevents a wrap. With 10000 usable and 7000 placed,
  // 3000 is free, and the target needs a reusable rectangle of at least 3000: all the waste in one
  // piece.
  const u128 free = usable > m.placed_part_area ? usable - m.placed_part_area : 0;
  return static_cast<u128>(objective.largest_reusable_rect_area) >= free;
}

bool layout_problem_target_reached(const LayoutProblem& problem) {
  if (!problem.certified_policy()) return false;
  // The lock is held through the check below, so layout_target_reached must not lock best_ itself.
  auto best = problem.best_.lock();
  if (!*best || !(*best)->second) return false;
  return layout_target_reached(problem, (*best)->first, *(*best)->second);
}

NestingOptimalityCertificate optimality_certificate(const LayoutProblem& problem, bool search_terminated_early) {
  NestingOptimalityCertificate c;
  c.full_objective_certified = layout_problem_target_reached(problem);
  c.policy = problem.certified_policy() ? OptimalityPolicy::CertifiedPrimaryObjective : OptimalityPolicy::BudgetOnly;
  c.primary_lower_bound = problem.lower_bound();
  c.primary_objective_certified = problem.primary_certified_.load();
  c.search_terminated_early = search_terminated_early;
  // Zero stands for no recorded certificate, in which case the field stays unset.
  if (const std::uint64_t first = problem.first_certified_evaluation_.load(); first != 0)
    c.first_certified_adapter_evaluation = first;
  return c;
}

std::vector<ExternalOracleEvidence> snapshot_oracle_evidence(const LayoutProblem& problem) {
  return problem.oracle_evidence_.with([](const std::vector<ExternalOracleEvidence>& e) { return e; });
}

// Takes the lock once for the whole batch, so records passed together stay together in the list.
void keep_oracle_evidence(const LayoutProblem& problem, std::vector<ExternalOracleEvidence> records) {
  auto entries = problem.oracle_evidence_.lock();
  for (ExternalOracleEvidence& e : records) entries->push_back(std::move(e));
}

std::optional<LayoutProblem::BestEntry> best_entry(const LayoutProblem& problem) {
  return problem.best_.with([](const std::optional<LayoutProblem::BestEntry>& b) { return b; });
}

// Each counter is loaded separately. While evaluations are running the figures can come from
// slightly different moments, so they need not add up exactly.
LayoutEvaluationCounts layout_evaluation_counts(const LayoutProblem& problem) {
  LayoutEvaluationCounts c;
  c.feasible_evaluations = problem.feasible_evaluations_.load();
  c.decoder_evaluations = problem.decoder_evaluations_.load();
  c.imported_candidates = problem.imported_candidates_.load();
  c.evaluate_calls = problem.evaluate_calls_.load();
  c.evaluation_cache_hits = problem.evaluation_cache_hits_.load();
  c.decoded_items = problem.decoded_items_.load();
  c.resumed_items = problem.resumed_items_.load();
  return c;
}

std::uint64_t decoder_evaluation_count(const LayoutProblem& problem) { return problem.decoder_evaluations_.load(); }

std::vector<SharedDecodeTrail> recent_decode_trails(const LayoutProblem& problem) {
  return problem.decode_trails_.with([](const LayoutProblem::DecodeTrails& t) { return t.recent; });
}

// Returns the count before the increase, so the first import gets 0 and concurrent callers get
// distinct numbers.
std::uint64_t count_imported_candidate(const LayoutProblem& problem) { return problem.imported_candidates_.fetch_add(1); }

void count_feasible_evaluation(const LayoutProblem& problem) { problem.feasible_evaluations_.fetch_add(1); }

// The exchange returns the old flag, so exactly one caller gets true, even when several threads
// arrive together. claim_native_repair works the same way.
bool claim_primary_certificate(const LayoutProblem& problem) { return !problem.primary_certified_.exchange(true); }

void record_first_certificate(const LayoutProblem& problem, std::uint64_t evaluation) {
  problem.first_certified_evaluation_.store(evaluation);
}

void store_evaluation(const LayoutProblem& problem, const LayoutState& state, const LayoutEvaluation& evaluation,
                      std::size_t limit) {
  auto entries = problem.evaluation_cache_.lock();
  // A full cache is emptied as a whole rather than losing single entries. With a limit of 3, the
  // fourth store leaves only the new entry. Storing a state already present also triggers this
  // once the limit is reached.
  if (entries->size() >= limit) entries->clear();
  entries->insert_or_assign(state, evaluation);
}

bool claim_native_repair(const LayoutProblem& problem) { return !problem.native_repair_started_.exchange(true); }

void record_layout_count(const LayoutProblem& problem, LayoutCounter counter, std::uint64_t amount) {
  // The enumerator serves as the array index, so the array must have a slot for each counter.
  problem.counters_[static_cast<std::size_t>(counter)].fetch_add(amount);
}

std::uint64_t layout_count(const LayoutProblem& problem, LayoutCounter counter) {
  return problem.counters_[static_cast<std::size_t>(counter)].load();
}

AdapterDiagnostics layout_adapter_diagnostics(const LayoutProblem& problem) {
  AdapterDiagnostics d;
// Expands once per listed counter, so each name must exist both in LayoutCounter and as a field of
// AdapterDiagnostics. Relaxed loads are enough because the copied values do not order any other
// data.
#define NESTING_LAYOUT_COUNTER_COPY(name) \
  d.name = problem.counters_[static_cast<std::size_t>(LayoutCounter::name)].load(std::memory_order_relaxed);
  NESTING_LAYOUT_COUNTERS(NESTING_LAYOUT_COUNTER_COPY)
#undef NESTING_LAYOUT_COUNTER_COPY
  return d;
}

void report_layout_progress(const LayoutProblem& problem, bool milestone) {
  const auto& sink = problem.progress();
  if (!sink || !*sink) return;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  std::int64_t last = problem.last_progress_report_ns_.load();
  // A milestone is reported regardless of the heartbeat, and storing its time also delays the next
  // ordinary report.
  if (milestone) {
    problem.last_progress_report_ns_.store(now);
  } else {
    const std::int64_t heartbeat = std::chrono::nanoseconds(kProgressHeartbeat).count();
    // A last time of 0 means nothing has been reported yet, so the first call passes at once.
    if (last != 0 && now - last < heartbeat) return;
    // If several threads find the heartbeat due, only the one whose exchange succeeds reports; the
    // others leave without waiting.
    if (!problem.last_progress_report_ns_.compare_exchange_strong(last, now)) return;
  }
  // The sink takes these five numbers by position and in a different order from the loads here.
  // All have the same type, so swapped arguments would still compile.
  const std::uint64_t feasible = problem.feasible_evaluations_.load();
  const std::uint64_t decoded = problem.decoder_evaluations_.load();
  const std::uint64_t imported = problem.imported_candidates_.load();
  const std::uint64_t calls = problem.evaluate_calls_.load();
  const std::uint64_t hits = problem.evaluation_cache_hits_.load();
  (*sink)(imported, calls, hits, decoded, feasible);
}

// An absent deadline is never reached; the exact moment of the deadline already counts as reached.
bool deadline_reached(const BudgetDeadline& deadline) {
  return deadline.has_value() && BudgetClock::now() >= *deadline;
}

// A requested stop wins over the local deadline. Passing no deadline leaves the stop token as the
// only reason to end.
bool layout_problem_should_stop(const LayoutProblem& problem, const BudgetDeadline& local_deadline) {
  if (problem.stop().stop_requested()) return true;
  return deadline_reached(local_deadline);
}

// The context must be null or point to a StopToken that outlives the search using this callback,
// because the cast cannot check the type. Null means never stop.
bool native_search_should_stop(void* context) {
  const auto* stop = static_cast<const StopToken*>(context);
  return stop != nullptr && stop->stop_requested();
}

}  // namespace nesting::rect_refined
