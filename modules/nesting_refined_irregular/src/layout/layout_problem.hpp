// The polygon layout problem that the generic engine searches: its state (a
// decoding program, or a layout pinned by publication), the objective
// summary and its order, the shared evaluation with its two state tables,
// the shared best, publication of finished layouts, the statistics, and
// the problem object that owns all of it. Built once per search by
// build_irregular_layout_problem and then shared read-only by the threads
// of its search (with several seed runs each further run has a fork of
// its own, merged back when the runs end); its tables, best slot and
// geometry shard sit behind their own locks and its counters are atomics. The shared state is private and
// reached only through the named operations declared below (the module's
// tests through their one probe).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "nesting_common/guarded.hpp"
#include "nesting_common/siphash.hpp"
#include "nesting_common/stop.hpp"
#include "nesting_irregular/candidate_cache.hpp"
#include "nesting_irregular/contact_decoder.hpp"
#include "nesting_irregular/prepared_project.hpp"
#include "layout/search_activity.hpp"
#include "nesting_refined_irregular/solve.hpp"
#include "nesting_types/polygons/irregular_search_diagnostics.hpp"

namespace nesting::poly_refined {

using u64 = std::uint64_t;
using u128 = unsigned __int128;
using Clock = SolverClock;

// Why a solve ends without a layout when the deadline stopped the contact
// decoder before any layout was there.
inline constexpr const char* kContactDecodeOutOfTime = "the contact decoder exhausted its time limit";
using SheetList = std::vector<IrregularSheetLayout>;

// One search state. With `placed_sheets` it is that fixed layout; otherwise
// it is the program (order, orientation orders, stock order) the contact
// decoder turns into a layout.
struct IrregularLayoutState {
  std::shared_ptr<const SheetList> placed_sheets;  // null: absent
  std::optional<u64> publication_tag;
  std::vector<u64> order;
  std::vector<std::vector<std::uint16_t>> orientation_orders;
  std::vector<u64> stock_order;
};

// Equal when all five fields are; two sheet lists are equal when both are
// absent, or the same shared list, or equal sheet by sheet.
bool operator==(const IrregularLayoutState& a, const IrregularLayoutState& b);

// The three sequences only (no pinned layout, no publication tag).
IrregularLayoutState irregular_layout_clone_state(const IrregularLayoutState& s);

// FNV over the program, or SipHash over the pinned sheets.
u64 irregular_layout_state_hash(const IrregularLayoutState& s);
// The pinned sheets' stream: their count, then every field of every sheet
// and placement.
void write_placed_sheets(SipHasher13& h, const SheetList& sheets);

struct StateHash {
  std::size_t operator()(const IrregularLayoutState& s) const { return irregular_layout_state_hash(s); }
};

// The twelve values the search compares.
struct IrregularObjectiveSummary {
  u128 waste_area_twice = 0;
  u128 largest_reusable_rect_area_twice = 0;
  u128 reusable_area_score_twice = 0;
  u128 fragmented_waste_area_twice = 0;
  u128 occupied_extent_area_twice = 0;
  u64 placed_part_count = 0;
  u64 material_cost_micros = 0;
  u64 used_sheet_count = 0;
  u64 utilization_ppm = 0;
  u64 total_projected_contact_length = 0;
  u64 estimated_contour_length = 0;
  bool valid = false;
  bool operator==(const IrregularObjectiveSummary&) const = default;
};

// Greater when a is better: valid, more parts, lower cost, fewer sheets,
// higher utilisation, less waste, larger and better reusable offcut, less
// fragmented waste, smaller extent, more contact, shorter contour.
std::strong_ordering irregular_objective_cmp(const IrregularObjectiveSummary& a, const IrregularObjectiveSummary& b);
inline bool objective_better(const IrregularObjectiveSummary& a, const IrregularObjectiveSummary& b) {
  return irregular_objective_cmp(a, b) == std::strong_ordering::greater;
}

IrregularObjectiveSummary worst_summary();
// The summary of an evaluated layout; the contact lengths are summed
// saturating, so a long contact list can never wrap into a small value.
IrregularObjectiveSummary summary_of(const EvaluatedIrregularLayout& layout);

struct IrregularEvaluation {
  IrregularObjectiveSummary summary;
  std::shared_ptr<const EvaluatedIrregularLayout> layout;  // null for the worst evaluation
};
using EvaluationPtr = std::shared_ptr<const IrregularEvaluation>;

// The counters of a layout search; the native counters stay 0 here.
using LayoutSearchStatistics = IrregularSearchDiagnostics;
using ProgressCallback = std::function<void(const LayoutSearchStatistics&)>;

struct LayoutProblemParameters {
  IrregularNestingProject project;
  std::shared_ptr<const std::atomic<bool>> cancel;  // the job's flag; may be null
  ProgressCallback progress;                        // may be empty
  std::shared_ptr<SearchActivityBoard> activity;    // may be null
  std::optional<Clock::duration> time_budget;       // none: no deadline
  std::optional<u64> waste_polish_evaluation_budget;
  std::optional<IrregularSolveResult> warm_start;
  bool allow_empty_seed = false;
};

// The single and pair blocks of every part type (see moves.hpp); built by
// the first block construction that finishes them and kept.
struct BlockCatalogue;
struct IrregularLayoutOutput;

// One evaluation-cache cell: computed once, waited for by later askers.
struct EvaluationCell {
  std::once_flag once;
  std::atomic<bool> ready{false};
  EvaluationPtr value;
};

class IrregularLayoutProblem {
 public:
  IrregularLayoutProblem(const IrregularLayoutProblem&) = delete;
  IrregularLayoutProblem& operator=(const IrregularLayoutProblem&) = delete;

  const PreparedIrregularProject& prepared() const { return prepared_; }
  const IrregularNestingProject& project() const { return prepared_.project(); }
  u64 instance_count() const { return instance_part_types.size(); }
  // The job's flag or deadline, or the search's own stop (an exhausted
  // evaluation limit).
  bool stop_requested() const { return search_stopped_.load(std::memory_order_relaxed) || stop.stop_requested(); }

  PreparedIrregularProject prepared_;
  StopToken stop;
  u64 initial_state_tag = 0;
  u64 initial_state_word = 0;
  bool polish_cap_enabled = false;
  u64 polish_evaluation_cap = 0;
  std::uint32_t target_mode = 0;
  u64 target_sheet_count = 0;
  std::optional<u64> waste_polish_evaluation_budget;
  // The decoder's candidate geometry; one shard, locked for a whole decode
  // or construction.
  std::vector<std::unique_ptr<Guarded<CandidateGeometryCache>>> geometry_shards;
  std::vector<u64> instance_part_types;
  std::vector<std::vector<u64>> type_instances;
  std::shared_ptr<const EvaluatedIrregularLayout> baseline;
  std::unordered_map<std::string, u64> instance_index_by_id;
  u64 candidate_budget = 0;
  u64 intersection_budget = 0;
  u64 evaluation_capacity = 16;   // C2
  u64 publication_capacity = 4;   // C1
  struct Best {
    IrregularLayoutState state;
    EvaluationPtr evaluation;
  };
  u64 project_signature = 0;
  ProgressCallback progress_callback;
  std::shared_ptr<SearchActivityBoard> activity;  // shared with the forks; may be null
  bool warm_start_used = false;
  // The baseline is the contact decoder's own layout of the initial order
  // (decoded at the decoder's full budgets), so offering that decode again
  // adds nothing.
  bool baseline_fully_decoded = false;
  // The evaluation limit of an engine run over this problem: with the mode
  // on and a size above 0 the search is finished once the decode requests
  // reach start + size (saturating).
  bool evaluation_limit_mode = false;
  u64 evaluation_limit_start = 0;
  u64 evaluation_limit_size = 0;
  // The job's seed provider, asked at most once by the repair step with at
  // most `seed_allowance` (cut to the deadline; claim_seed_request records
  // the call, mark_external_seed_used that its layout passed the validator).
  IrregularSeedProvider seed_provider;
  Clock::duration seed_allowance{};

 private:
  explicit IrregularLayoutProblem(PreparedIrregularProject prepared) : prepared_(std::move(prepared)) {}

  // ---- Shared state, reached only through the named operations below,
  // which are friends ----
  mutable Guarded<std::unordered_map<IrregularLayoutState, std::shared_ptr<EvaluationCell>, StateHash>> evaluation_cache_;
  mutable Guarded<std::unordered_map<IrregularLayoutState, EvaluationPtr, StateHash>> published_states_;
  mutable std::atomic<u64> publication_sequence_{1};
  mutable Guarded<Best> best_;
  mutable std::atomic<u64> shard_cursor_{0};
  mutable std::atomic<u64> primary_certified_at_evaluation_{0};
  mutable std::atomic<u64> decode_requests_{1};
  mutable std::atomic<u64> decoder_evaluations_{1};
  mutable std::atomic<u64> feasible_evaluations_{0};
  mutable std::atomic<u64> state_cache_hits_{0};
  mutable std::atomic<u64> equivalent_state_collapses_{0};
  mutable std::array<std::atomic<u64>, 10> decode_totals_{};
  mutable std::atomic<bool> polish_cap_hit_{false};
  mutable Guarded<std::shared_ptr<const BlockCatalogue>> block_catalogue_;
  // Set once the evaluation limit is used up; never cleared. Every finished
  // test fires from then on and the hooks end their work.
  mutable std::atomic<bool> search_stopped_{false};
  mutable std::atomic<bool> seed_asked_{false};
  mutable std::atomic<bool> external_seed_used_{false};
  // A forked problem's counters as they stood when it was forked (decode
  // requests, decoder evaluations, feasible evaluations, cache hits,
  // collapses, then the ten decode totals), so that only its own work is
  // added back.
  std::array<u64, 15> fork_base_{};

  friend struct IrregularProblemProbe;  // the module's tests
  friend IrregularLayoutState normalize_irregular_layout_state(const IrregularLayoutProblem&,
                                                               const IrregularLayoutState&);
  friend EvaluationPtr irregular_layout_evaluate(const IrregularLayoutProblem&, const IrregularLayoutState&);
  friend u64 take_geometry_shard_turn(const IrregularLayoutProblem&);
  friend u64 count_decoder_evaluation(const IrregularLayoutProblem&);
  friend void record_feasible_decode(const IrregularLayoutProblem&, u64, const IrregularDecodeDiagnostics&, bool);
  friend std::optional<IrregularLayoutState> publish_irregular_candidate(const IrregularLayoutProblem&,
                                                                         const IrregularSolveResult&);
  friend void record_best_evaluated_state(const IrregularLayoutProblem&, IrregularLayoutState, EvaluationPtr);
  friend bool best_layout_valid(const IrregularLayoutProblem&);
  friend IrregularLayoutOutput retained_best_output(const IrregularLayoutProblem&);
  friend LayoutSearchStatistics snapshot_layout_statistics(const IrregularLayoutProblem&);
  friend bool irregular_layout_finished(const IrregularLayoutProblem&, const IrregularLayoutState&);
  friend bool polish_budget_used_up(const IrregularLayoutProblem&);
  friend bool polish_cap_hit(const IrregularLayoutProblem&);
  friend bool search_stopped(const IrregularLayoutProblem&);
  friend u64 decode_request_count(const IrregularLayoutProblem&);
  friend bool claim_seed_request(const IrregularLayoutProblem&);
  friend void mark_external_seed_used(const IrregularLayoutProblem&);
  friend bool external_seed_used(const IrregularLayoutProblem&);
  friend std::shared_ptr<const BlockCatalogue> block_catalogue(const IrregularLayoutProblem&);
  friend void keep_block_catalogue(const IrregularLayoutProblem&, std::shared_ptr<const BlockCatalogue>);
  friend std::expected<std::unique_ptr<IrregularLayoutProblem>, IrregularRefinedError> build_irregular_layout_problem(
      LayoutProblemParameters parameters);
  friend std::expected<std::unique_ptr<IrregularLayoutProblem>, IrregularRefinedError> fork_irregular_layout_problem(
      const IrregularLayoutProblem&);
  friend void merge_forked_layout_problem(const IrregularLayoutProblem&, const IrregularLayoutProblem&);
};

[[nodiscard]] std::expected<std::unique_ptr<IrregularLayoutProblem>, IrregularRefinedError>
build_irregular_layout_problem(LayoutProblemParameters parameters);

// The problem of one more seed run of the same search. It shares the
// prepared project, the baseline and the settings, starts from copies of
// the state tables, the best slot and the counters as they stand, and has
// a geometry shard, caches and counters of its own: a seed run on its own
// problem depends on its seed and budgets alone, not on how far runs on
// other threads have come. It has no seed provider and no progress
// observer (the first run's problem keeps both). Fork before the runs
// start; the problem forked from must outlive nothing of the fork.
[[nodiscard]] std::expected<std::unique_ptr<IrregularLayoutProblem>, IrregularRefinedError>
fork_irregular_layout_problem(const IrregularLayoutProblem& p);
// Takes a finished seed run's problem back into `p`: the fork's best
// replaces p's only when strictly better (so of equal layouts the earlier
// run's stays when forks are merged in seed order), its pinned best is
// known to p's state table, and the work it counted is added to p's
// counters.
void merge_forked_layout_problem(const IrregularLayoutProblem& p, const IrregularLayoutProblem& fork);

// The evaluated layout of a validated result and the program that rebuilds
// it (placed instances in stored order, each instance's orientations turned
// so that its placed one is first). Baseline with the analysis' error text
// when the result does not validate.
[[nodiscard]] std::expected<EvaluatedIrregularLayout, IrregularRefinedError> assemble_irregular_result(
    const PreparedIrregularProject& prepared, const IrregularSolveResult& result);

// The stand-in baseline of a decode that placed nothing.
[[nodiscard]] std::expected<EvaluatedIrregularLayout, IrregularRefinedError> empty_seed_baseline(
    const PreparedIrregularProject& prepared);

// The end of a move's or hook's own time slice: now + slice, not later than
// the deadline when `capped` is set. A search without a deadline has no
// slices (the end is the clock's maximum): its moves are bounded by their
// counts alone, so a run ended by its budgets depends on the seed only.
Clock::time_point local_slice_end(const IrregularLayoutProblem& p, Clock::duration slice, bool capped = true);

// True when the job's flag is set, or the clock has reached the problem's
// deadline or the local slice end `local`; the clock is read once.
bool stop_or_passed(const IrregularLayoutProblem& p, Clock::time_point local);

// now + budget, or none when the sum does not fit the clock.
std::optional<Clock::time_point> deadline_after(Clock::time_point now, Clock::duration budget);
// The time left until `deadline`, zero once it has passed.
Clock::duration remaining_until_deadline(Clock::time_point deadline);

// Capacity limits of the two state tables for n part instances.
u64 evaluation_cache_capacity(u64 instances);
u64 published_state_capacity(u64 instances);

IrregularLayoutState initial_layout_state(const IrregularLayoutProblem& p);
IrregularLayoutState normalize_irregular_layout_state(const IrregularLayoutProblem& p, const IrregularLayoutState& s);
EvaluationPtr irregular_layout_evaluate(const IrregularLayoutProblem& p, const IrregularLayoutState& s);
[[nodiscard]] std::expected<std::shared_ptr<const EvaluatedIrregularLayout>, IrregularRefinedError>
evaluated_layout_or_infeasible(const IrregularLayoutProblem& p, const IrregularLayoutState& s);
// True when the layout meets the sheet-count target exactly with every part placed.
bool meets_primary_target(const IrregularLayoutProblem& p, const EvaluatedIrregularLayout& layout);
bool irregular_layout_target_reached(const IrregularLayoutProblem& p, const IrregularLayoutState& s);

// Validates the candidate independently and turns it into a pinned state;
// none when it does not validate.
std::optional<IrregularLayoutState> publish_irregular_candidate(const IrregularLayoutProblem& p,
                                                                const IrregularSolveResult& candidate);
void record_best_evaluated_state(const IrregularLayoutProblem& p, IrregularLayoutState s, EvaluationPtr e);
// True when the shared best holds a layout that passed validation.
bool best_layout_valid(const IrregularLayoutProblem& p);

// The turn of the next decode on the geometry shards (taken modulo their number).
u64 take_geometry_shard_turn(const IrregularLayoutProblem& p);
// Counts one decoder evaluation and gives its number (the first is 2; the baseline is 1).
u64 count_decoder_evaluation(const IrregularLayoutProblem& p);
// Counts a feasible decode of evaluation `evaluation`, adds its decode
// totals and, when it meets the target, certifies the primary objective at
// that evaluation unless it was certified before.
void record_feasible_decode(const IrregularLayoutProblem& p, u64 evaluation, const IrregularDecodeDiagnostics& d,
                            bool meets_target);


struct IrregularLayoutOutput {
  IrregularLayoutState state;
  IrregularObjectiveSummary summary;
  EvaluatedIrregularLayout layout;
};
IrregularLayoutOutput retained_best_output(const IrregularLayoutProblem& p);
LayoutSearchStatistics snapshot_layout_statistics(const IrregularLayoutProblem& p);

// The engine's finished test: the search's own stop, the target, or the
// evaluation limit used up (which sets the search's stop for every worker).
bool irregular_layout_finished(const IrregularLayoutProblem& p, const IrregularLayoutState& s);

// True when the waste-polish budget is used up: a budget b, a certified
// evaluation c > 0 and at least c + b decoder evaluations. Sets polish_cap_hit.
bool polish_budget_used_up(const IrregularLayoutProblem& p);
// True once the polish cap has cut the search short.
bool polish_cap_hit(const IrregularLayoutProblem& p);
// True once the evaluation limit has stopped the search.
bool search_stopped(const IrregularLayoutProblem& p);
// The evaluations asked for so far (cache hits included; starts at 1).
u64 decode_request_count(const IrregularLayoutProblem& p);

// Records the one call to the job's seed provider; false when it was made before.
bool claim_seed_request(const IrregularLayoutProblem& p);
// Records that the provider's layout passed the validator.
void mark_external_seed_used(const IrregularLayoutProblem& p);
bool external_seed_used(const IrregularLayoutProblem& p);

// The block catalogue built for the block layouts, or none yet.
std::shared_ptr<const BlockCatalogue> block_catalogue(const IrregularLayoutProblem& p);
void keep_block_catalogue(const IrregularLayoutProblem& p, std::shared_ptr<const BlockCatalogue> catalogue);

}  // namespace nesting::poly_refined
