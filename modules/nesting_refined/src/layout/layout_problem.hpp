// The layout problem: the shared, read-mostly model of one Refined rectangle
// search. It holds the prepared project with its part instances and groups of
// identical parts, the primary lower bound, the waste settings, the stop
// conditions, the shared best candidate, the evaluation and waste caches, the
// search counters reported as diagnostics and the one-shot flags. Everything
// that changes during a search is atomic or behind its own mutex (never two
// held at once), so all engine workers share one problem by const reference.
// Only build_layout_problem makes one; the solve entry may then set the
// deadline and the native repair service before the first search starts.
#pragma once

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

struct LayoutCounters {
#define NESTING_LAYOUT_COUNTER_FIELD(name) std::atomic<std::uint64_t> name{0};
  NESTING_LAYOUT_COUNTERS(NESTING_LAYOUT_COUNTER_FIELD)
#undef NESTING_LAYOUT_COUNTER_FIELD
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
  struct EvaluationCache {
    std::mutex mutex;
    std::unordered_map<LayoutState, LayoutEvaluation, LayoutStateHash> entries;
  };
  // Keyed by the whole sheet; hashed by its geometry alone (sheet index,
  // size, placed rectangles), which costs a fraction of hashing every text
  // of every placement. Sheets that differ only in their texts share a
  // bucket and are told apart by full equality.
  struct WasteSheetHash {
    std::size_t operator()(const SheetLayout& s) const noexcept;
  };
  struct WasteCache {
    std::mutex mutex;
    std::unordered_map<SheetLayout, ReusableWasteMetrics, WasteSheetHash> entries;
  };
  struct BestSlot {
    std::mutex mutex;
    std::optional<std::pair<LayoutObjective, SharedCandidate>> best;
  };
  // The trails of the latest decodes, which later decodes resume from: a
  // neighbouring state agrees with one of them up to its first change. At
  // most kRecentDecodeTrails, fewer for large orders (decode_trail_limit).
  static constexpr std::size_t kRecentDecodeTrails = 8;
  struct DecodeTrails {
    std::mutex mutex;
    std::vector<SharedDecodeTrail> recent;
    std::size_t next = 0;  // the slot the next trail takes once all are filled
  };
  struct EvidenceLog {
    std::mutex mutex;
    std::vector<ExternalOracleEvidence> entries;
  };

  mutable EvaluationCache evaluation_cache;
  mutable WasteCache waste_cache;
  mutable BestSlot best;
  mutable DecodeTrails decode_trails;
  mutable EvidenceLog oracle_evidence;
  mutable std::atomic<std::uint64_t> native_call_sequence{0};
  mutable std::atomic<std::uint64_t> imported_candidates{0};
  mutable std::atomic<std::uint64_t> evaluate_calls{0};
  mutable std::atomic<std::uint64_t> evaluation_cache_hits{0};
  mutable std::atomic<std::uint64_t> decoder_evaluations{0};
  mutable std::atomic<std::uint64_t> feasible_evaluations{0};
  // Items of every decode, and those of them taken from an earlier decode's trail.
  mutable std::atomic<std::uint64_t> decoded_items{0};
  mutable std::atomic<std::uint64_t> resumed_items{0};
  // When the progress sink was last called (steady clock, nanoseconds since
  // its epoch; 0 = never): the heartbeat of report_layout_progress.
  mutable std::atomic<std::int64_t> last_progress_report_ns{0};
  mutable LayoutCounters counters;
  // 0 = none; else the 1-based evaluation number of the first certification.
  mutable std::atomic<std::uint64_t> first_certified_evaluation{0};
  mutable std::atomic<bool> native_repair_started{false};  // set once, by the one repair that calls the provider
  mutable std::atomic<bool> primary_certified{false};

  friend std::expected<std::unique_ptr<LayoutProblem>, DecoderError> build_layout_problem(
      NestingProjectWire project, StopToken stop, std::shared_ptr<const ProgressSink> progress, bool native_enabled,
      bool certified_policy, WasteOptimization waste);

 private:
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
