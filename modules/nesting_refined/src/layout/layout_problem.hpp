// The layout problem: the shared, read-mostly model of one Refined rectangle
// search. It holds the prepared project with its part instances and groups of
// identical parts, the primary lower bound, the waste settings, the stop
// conditions, the shared best candidate, the evaluation and waste caches, the
// search counters reported as diagnostics and the one-shot flags. Everything
// that changes during a search is atomic or behind its own mutex (never two
// held at once), so all engine workers share one problem by const reference;
// that state is private and reached only through the named operations
// declared below (the module's tests through their one probe).
// Only build_layout_problem makes one; the solve entry may then set the
// deadline and the native repair service before the first search starts.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nesting_common/guarded.hpp"
#include "nesting_common/int128.hpp"
#include "nesting_core/budget.hpp"
#include "nesting_core/decode_resume.hpp"
#include "nesting_core/prepared.hpp"
#include "layout/layout_evaluation.hpp"
#include "nesting_refined/solve_hooks.hpp"
#include "nesting_types/rectangles/adapter_diagnostics.hpp"
#include "nesting_types/rectangles/optimality.hpp"
#include "nesting_types/rectangles/reusable_waste.hpp"

namespace nesting::rect_refined {

// The 40 search counters, in the order of their diagnostics fields.
#define NESTING_LAYOUT_COUNTERS(X)                                                                            \
  X(construction_candidates) X(suffix_construction_candidates) X(physical_moves_attempted)                   \
  X(physical_moves_validated) X(weak_sheet_edges) X(sheet_opening_edges) X(gap_pressure_edges)               \
  X(contact_pair_edges) X(gap_fit_edges) X(sheet_ejection_edges) X(cut_alignment_edges) X(stock_choice_edges) \
  X(fallback_edges) X(guided_move_batches) X(guided_moves_generated) X(fallback_moves_generated)             \
  X(targeted_moves_generated) X(screened_moves_rejected) X(shortlisted_moves) X(local_search_rounds)         \
  X(local_search_moves_considered) X(local_search_full_decodes) X(local_search_cache_reuses)                 \
  X(local_search_improving_moves) X(local_search_accepted_improvements) X(perturb_moves_applied)             \
  X(perturb_moves_rejected) X(repair_candidates_generated) X(repair_beam_states) X(exact_residual_candidates) \
  X(sheet_elimination_improvements) X(recombination_candidates_generated) X(recombination_preserved_sheets)  \
  X(recombination_preserved_contacts) X(external_oracle_requests) X(external_oracle_candidates)              \
  X(external_oracle_rejections) X(packing_analysis_builds) X(search_target_checks)                           \
  X(primary_objective_certificates)

// The search counters, one per diagnostics field and named after it
// (record_layout_count, layout_count).
enum class LayoutCounter : std::uint8_t {
#define NESTING_LAYOUT_COUNTER_NAME(name) name,
  NESTING_LAYOUT_COUNTERS(NESTING_LAYOUT_COUNTER_NAME)
#undef NESTING_LAYOUT_COUNTER_NAME
};
inline constexpr std::size_t kLayoutCounterCount =
    static_cast<std::size_t>(LayoutCounter::primary_objective_certificates) + 1;

// The evaluation counts of a layout problem (layout_evaluation_counts), read one at a time.
struct LayoutEvaluationCounts {
  std::uint64_t imported_candidates = 0;
  std::uint64_t evaluate_calls = 0;
  std::uint64_t evaluation_cache_hits = 0;
  std::uint64_t decoder_evaluations = 0;
  std::uint64_t feasible_evaluations = 0;
  std::uint64_t decoded_items = 0;  // items of every decode
  std::uint64_t resumed_items = 0;  // of them, taken from an earlier decode's trail
};

class LayoutProblem {
  struct Key {
    explicit Key() = default;
  };

 public:
  LayoutProblem(Key, PreparedNestingProject prepared, PrimaryObjectiveLowerBound lower_bound,
                WasteOptimization waste, StopToken stop, std::shared_ptr<const ProgressSink> progress,
                bool native_enabled, bool certified_policy);
  LayoutProblem(const LayoutProblem&) = delete;
  LayoutProblem& operator=(const LayoutProblem&) = delete;

  const NestingProjectWire& project() const { return prepared_.project(); }
  const PreparedNestingProject& prepared() const { return prepared_; }
  // Part instances in expansion order; a part index is a position here.
  const std::vector<PartInstance>& parts() const { return prepared_.instances(); }
  // One group per distinct part type id, in order of first appearance.
  const std::vector<std::vector<std::uint64_t>>& part_groups() const { return part_groups_; }
  const std::vector<std::uint64_t>& part_group_of() const { return part_group_of_; }
  std::optional<std::uint64_t> part_index(std::string_view instance_id) const;
  const PrimaryObjectiveLowerBound& lower_bound() const { return lower_bound_; }
  const WasteOptimization& waste() const { return waste_; }
  // The job's flag and deadline.
  const StopToken& stop() const { return stop_; }
  const std::shared_ptr<const ProgressSink>& progress() const { return progress_; }
  bool native_enabled() const { return native_enabled_; }
  bool certified_policy() const { return certified_policy_; }
  const BudgetDeadline& deadline() const { return stop_.deadline; }
  const std::shared_ptr<const NativeRepairProvider>& native_service() const { return native_service_; }
  std::chrono::milliseconds native_service_allowance() const { return native_service_allowance_; }

  // Moves the deadline of a built problem (the solve roads give theirs in
  // the token at build time); called before a search starts, never during one.
  void set_deadline(BudgetDeadline deadline) { stop_.deadline = deadline; }
  void set_native_service(std::shared_ptr<const NativeRepairProvider> service, std::chrono::milliseconds allowance) {
    native_service_ = std::move(service);
    native_service_allowance_ = allowance;
  }

  // ---- Search-time state: atomic, or guarded by its own mutex ----
  using EvaluationCache = std::unordered_map<LayoutState, LayoutEvaluation, LayoutStateHash>;
  // Keyed by the whole sheet; hashed by its geometry alone (sheet index,
  // size, placed rectangles), which costs a fraction of hashing every text
  // of every placement. Sheets that differ only in their texts share a
  // bucket and are told apart by full equality.
  struct WasteSheetHash {
    std::size_t operator()(const SheetLayout& s) const noexcept;
  };
  using WasteCache = std::unordered_map<SheetLayout, ReusableWasteMetrics, WasteSheetHash>;
  using BestEntry = std::pair<LayoutObjective, SharedCandidate>;
  // The trails of the latest decodes, which later decodes resume from: a
  // neighbouring state agrees with one of them up to its first change. At
  // most kRecentDecodeTrails, fewer for large orders (decode_trail_limit).
  static constexpr std::size_t kRecentDecodeTrails = 8;
  struct DecodeTrails {
    std::vector<SharedDecodeTrail> recent;
    std::size_t next = 0;  // the slot the next trail takes once all are filled
  };

  friend std::expected<std::unique_ptr<LayoutProblem>, DecoderError> build_layout_problem(
      NestingProjectWire project, StopToken stop, std::shared_ptr<const ProgressSink> progress, bool native_enabled,
      bool certified_policy, WasteOptimization waste);

 private:
  // ---- Shared state, reached only through the named operations below,
  // which are friends ----
  mutable Guarded<EvaluationCache> evaluation_cache_;
  mutable Guarded<WasteCache> waste_cache_;
  mutable Guarded<std::optional<BestEntry>> best_;
  mutable Guarded<DecodeTrails> decode_trails_;
  mutable Guarded<std::vector<ExternalOracleEvidence>> oracle_evidence_;
  mutable std::atomic<std::uint64_t> native_call_sequence_{0};
  mutable std::atomic<std::uint64_t> imported_candidates_{0};
  mutable std::atomic<std::uint64_t> evaluate_calls_{0};
  mutable std::atomic<std::uint64_t> evaluation_cache_hits_{0};
  mutable std::atomic<std::uint64_t> decoder_evaluations_{0};
  mutable std::atomic<std::uint64_t> feasible_evaluations_{0};
  // Items of every decode, and those of them taken from an earlier decode's trail.
  mutable std::atomic<std::uint64_t> decoded_items_{0};
  mutable std::atomic<std::uint64_t> resumed_items_{0};
  // When the progress sink was last called (steady clock, nanoseconds since
  // its epoch; 0 = never): the heartbeat of report_layout_progress.
  mutable std::atomic<std::int64_t> last_progress_report_ns_{0};
  // 0 = none; else the 1-based evaluation number of the first certification.
  mutable std::atomic<std::uint64_t> first_certified_evaluation_{0};
  mutable std::atomic<bool> native_repair_started_{false};  // set once, by the one repair that calls the provider
  mutable std::atomic<bool> primary_certified_{false};
  // Only ever raised; indexed by LayoutCounter.
  mutable std::array<std::atomic<std::uint64_t>, kLayoutCounterCount> counters_{};

  friend struct LayoutProblemProbe;  // the module's tests
  friend std::expected<CandidateLayout, DecoderError> decode_layout_state(const LayoutProblem&, const LayoutState&);
  friend ReusableWasteMetrics cached_reusable_waste_metrics(const LayoutProblem&, const CandidateLayout&);
  friend void offer_best_candidate(const LayoutProblem&, const LayoutObjective&, SharedCandidate);
  friend LayoutEvaluation layout_problem_evaluate(const LayoutProblem&, const LayoutState&);
  friend std::optional<CandidateLayout> snapshot_best_candidate(const LayoutProblem&);
  friend std::optional<BestEntry> best_entry(const LayoutProblem&);
  friend bool layout_problem_target_reached(const LayoutProblem&);
  friend NestingOptimalityCertificate optimality_certificate(const LayoutProblem&, bool);
  friend std::vector<ExternalOracleEvidence> snapshot_oracle_evidence(const LayoutProblem&);
  friend void keep_oracle_evidence(const LayoutProblem&, std::vector<ExternalOracleEvidence>);
  friend void report_layout_progress(const LayoutProblem&, bool);
  friend LayoutEvaluationCounts layout_evaluation_counts(const LayoutProblem&);
  friend std::uint64_t decoder_evaluation_count(const LayoutProblem&);
  friend std::vector<SharedDecodeTrail> recent_decode_trails(const LayoutProblem&);
  friend std::uint64_t count_imported_candidate(const LayoutProblem&);
  friend void count_feasible_evaluation(const LayoutProblem&);
  friend bool claim_primary_certificate(const LayoutProblem&);
  friend void record_first_certificate(const LayoutProblem&, std::uint64_t);
  friend void store_evaluation(const LayoutProblem&, const LayoutState&, const LayoutEvaluation&, std::size_t);
  friend bool claim_native_repair(const LayoutProblem&);
  friend void record_layout_count(const LayoutProblem&, LayoutCounter, std::uint64_t);
  friend std::uint64_t layout_count(const LayoutProblem&, LayoutCounter);
  friend AdapterDiagnostics layout_adapter_diagnostics(const LayoutProblem&);

  PreparedNestingProject prepared_;
  std::vector<std::vector<std::uint64_t>> part_groups_;
  std::vector<std::uint64_t> part_group_of_;
  PrimaryObjectiveLowerBound lower_bound_;
  WasteOptimization waste_;
  StopToken stop_;
  std::shared_ptr<const ProgressSink> progress_;
  bool native_enabled_ = false;
  bool certified_policy_ = false;
  std::shared_ptr<const NativeRepairProvider> native_service_;
  std::chrono::milliseconds native_service_allowance_{0};
};

inline constexpr const char* kNoUsableStockMessage = "project has no stock with positive usable area";

// Validates the project (InvalidProject with the validator's messages), expands
// and groups its parts, and computes the lower bound (InvalidProject
// "project has no stock with positive usable area" when there is none).
[[nodiscard]] std::expected<std::unique_ptr<LayoutProblem>, DecoderError> build_layout_problem(
    NestingProjectWire project, StopToken stop, std::shared_ptr<const ProgressSink> progress, bool native_enabled,
    bool certified_policy, WasteOptimization waste);

// How long a search may go on without a progress report while it evaluates:
// the solve's counters reach its caller even when the count milestones are
// far apart (large projects, slow native fills).
inline constexpr std::chrono::milliseconds kProgressHeartbeat{500};

// Calls the progress sink with the five counters when `milestone` is set
// (the evaluation and import counts the caller reports at) or when
// kProgressHeartbeat has passed since the last report; of several threads
// that find the heartbeat due at once, one reports. The feasible count is
// read before the decode and import counts, each of which is raised before
// the feasible count for the same evaluation, so a report never shows more
// feasible evaluations than evaluations.
void report_layout_progress(const LayoutProblem& problem, bool milestone);

// A copy of the best candidate, taken under the best slot's lock.
std::optional<CandidateLayout> snapshot_best_candidate(const LayoutProblem& problem);

// The full-objective target: under the certified policy, the layout places
// every part at the bound's cost and sheet count, and all its free usable
// area forms one reusable rectangle.
bool layout_target_reached(const LayoutProblem& problem, const LayoutObjective& objective,
                           const CandidateLayout& layout);

// The target test of the best layout offered so far. The searches test their
// own states instead (layout_state_target_reached, evaluation.hpp): the best slot fills in
// the order in which parallel workers reach it, and a search that stopped on
// another worker's find would no longer repeat.
bool layout_problem_target_reached(const LayoutProblem& problem);

NestingOptimalityCertificate optimality_certificate(const LayoutProblem& problem, bool search_terminated_early);

std::vector<ExternalOracleEvidence> snapshot_oracle_evidence(const LayoutProblem& problem);
// Appends oracle evidence records under the log's lock.
void keep_oracle_evidence(const LayoutProblem& problem, std::vector<ExternalOracleEvidence> records);

// A copy of the best slot's objective and candidate, taken under its lock.
std::optional<LayoutProblem::BestEntry> best_entry(const LayoutProblem& problem);

// The evaluation counts, the feasible count read first (as report_layout_progress does).
LayoutEvaluationCounts layout_evaluation_counts(const LayoutProblem& problem);
// The decoder evaluations so far.
std::uint64_t decoder_evaluation_count(const LayoutProblem& problem);
// The trails of the latest decodes, copied under their lock.
std::vector<SharedDecodeTrail> recent_decode_trails(const LayoutProblem& problem);

// Counts an imported candidate and gives the count before it.
std::uint64_t count_imported_candidate(const LayoutProblem& problem);
void count_feasible_evaluation(const LayoutProblem& problem);
// Marks the primary objective certified; true only for the first call.
bool claim_primary_certificate(const LayoutProblem& problem);
// Records the 1-based evaluation number of the first certification.
void record_first_certificate(const LayoutProblem& problem, std::uint64_t evaluation);
// Remembers an evaluation under its state; the cache is cleared whole first
// when it holds `limit` entries.
void store_evaluation(const LayoutProblem& problem, const LayoutState& state, const LayoutEvaluation& evaluation,
                      std::size_t limit);
// Marks the one native repair provider call; false when it was made before.
bool claim_native_repair(const LayoutProblem& problem);

// Adds `amount` to a search counter.
void record_layout_count(const LayoutProblem& problem, LayoutCounter counter, std::uint64_t amount = 1);
// A search counter as it stands.
std::uint64_t layout_count(const LayoutProblem& problem, LayoutCounter counter);

// The native fields zero, the 40 search counters copied in order.
AdapterDiagnostics layout_adapter_diagnostics(const LayoutProblem& problem);

// The usable area ((width - left - right) x (height - top - bottom)) of each
// sheet's stock type, found by id, summed exactly; an unknown stock type or
// margins larger than the sheet count 0.
u128 sum_part_area_by_id(const std::vector<SheetLayout>& sheets, const LayoutProblem& problem);

// True when the clock is at or past the deadline (false without one).
bool deadline_reached(const BudgetDeadline& deadline);

// True when the problem's deadline has passed, its cancel flag is set, or the local deadline has passed.
bool layout_problem_should_stop(const LayoutProblem& problem, const BudgetDeadline& local_deadline);

// The stop callback handed to native searches. Its context is a const
// StopToken: the job's token narrowed to the local deadlines of the call (the
// sheet search's and the call's own). Null stops nothing. Takes no lock; safe
// to call from several threads at once.
bool native_search_should_stop(void* context);

}  // namespace nesting::rect_refined
