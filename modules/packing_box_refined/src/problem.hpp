// The problem object of one Refined box calculation: the order with its copy
// tables, the single gate through which programs become decoded layouts (a
// shared cache of canonical programs, the cancel flag, the job's and the
// stage's deadlines and one evaluation budget shared by decodes and the
// physical layer's native searches), the progress counters, and the
// calculation's failure slot.
//
// Failures are values. A hook that fails (an exception from deep inside, an
// allocation that cannot be served) records its message here; from then on
// every stop test of the calculation answers "stop", the driver reports the
// calculation failed with that message, and nothing else is poisoned: other
// threads finish their current step normally and no exception leaves them.
#pragma once

#include "nesting_common/stop.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "nesting_types/boxes/box_job_result.hpp"
#include "nesting_types/boxes/box_program.hpp"
#include "nesting_types/boxes/box_project.hpp"
#include "nesting_types/boxes/box_result.hpp"
#include "packing_box/decoder.hpp"
#include "packing_box_refined/solve.hpp"  // the request's progress callback

namespace nesting {

using BoxClock = SolverClock;
// A decoded layout, immutable once shared.
using SharedBoxLayout = std::shared_ptr<const BoxResult>;

struct BoxProgramHash {
  std::size_t operator()(const BoxProgram& program) const;
};
struct BoxProgramOperatorHash {
  std::size_t operator()(const std::pair<BoxProgram, std::uint16_t>& key) const;
};
struct ItemRefHash {
  std::size_t operator()(const ItemRef& ref) const;
};

// What the driver hands over when it creates the problem.
struct BoxRefinedProblemParameters {
  BoxProject project;  // validated
  StopToken stop;                                        // the job's flag and deadline
  std::uint64_t evaluation_limit = 1;                    // state cap, at least 1
  BoxProgressCallback progress_callback;                 // empty: none
  std::uint64_t instance_signature = 0;
};

// What one engine worker of a stage run has spent and remembers. Each worker
// charges its own account: a decode of a program the worker has not paid for
// costs one unit even when another worker's decode already sits in the shared
// cache, and the memories that steer its moves (operator cursors, focus
// lists, native widths and the rebuild counter) are its own. So how far a
// worker gets, and what it tries, never depends on how far the workers on
// other threads have come, and equal seeds and worker counts give equal
// layouts when the budgets end the run. The mutex guards against candidate
// batches of one worker on several threads.
struct BoxWorkerAccount {
  std::mutex mutex;
  std::uint64_t limit = 0;  // decode and native units, over every stage so far
  std::uint64_t used = 0;
  std::uint64_t node_limit = 0;  // native search nodes, over every stage so far
  std::uint64_t nodes_used = 0;
  std::uint64_t rebuilds = 0;
  std::unordered_set<std::uint64_t> paid;  // fingerprints of the canonical programs paid for
  std::unordered_map<std::pair<BoxProgram, std::uint16_t>, std::uint64_t, BoxProgramOperatorHash> operator_cursors;
  std::unordered_map<BoxProgram, std::vector<std::uint64_t>, BoxProgramHash> focus_memo;
  std::unordered_map<std::uint64_t, std::uint64_t> native_width_memo;
};

class BoxRefinedProblem {
 public:
  // Prepared once; the copy tables come from the prepared project.
  const PreparedBoxProject prepared;
  const std::vector<ItemRef>& copies() const { return prepared.copies(); }
  const std::vector<std::uint32_t>& copy_item_types() const { return prepared.copy_types(); }
  std::uint64_t copy_count() const { return prepared.copies().size(); }
  const BoxProject& project() const { return prepared.project(); }
  const std::unordered_map<ItemRef, std::uint64_t, ItemRefHash> copy_ids;
  const std::uint64_t instance_signature;
  const StopToken stop;  // the job's flag and deadline
  const BoxProgressCallback progress_callback;

  std::mutex decode_cache_mutex;
  std::unordered_map<BoxProgram, SharedBoxLayout, BoxProgramHash> decode_cache;
  std::mutex focus_memo_mutex;
  std::unordered_map<BoxProgram, std::vector<std::uint64_t>, BoxProgramHash> focus_memo;
  std::mutex operator_cursors_mutex;
  std::unordered_map<std::pair<BoxProgram, std::uint16_t>, std::uint64_t, BoxProgramOperatorHash> operator_cursors;
  mutable std::mutex stage_deadline_mutex;
  std::optional<BoxClock::time_point> stage_deadline;

  std::atomic<std::uint64_t> stage_evaluation_limit;
  std::atomic<std::uint64_t> evaluation_limit;
  std::atomic<std::uint64_t> decoder_evaluations{1};
  std::atomic<std::uint64_t> native_evaluations{0};
  std::atomic<std::uint64_t> feasible_evaluations{0};
  std::atomic<std::uint64_t> cache_hits{0};
  std::atomic<std::uint64_t> local_decodes{0};
  std::atomic<bool> time_limit_reached{false};

  // One account per engine worker, made by the driver before the stages;
  // a thread serving worker i charges accounts[i] (enter_box_worker).
  std::vector<std::unique_ptr<BoxWorkerAccount>> accounts;

  // Failure slot: set once, first message kept.
  std::atomic<bool> failed{false};
  mutable std::mutex failure_mutex;
  std::string failure_message;

  BoxRefinedProblem(PreparedBoxProject prepared, BoxRefinedProblemParameters&& parameters);
  BoxRefinedProblem(const BoxRefinedProblem&) = delete;
  BoxRefinedProblem& operator=(const BoxRefinedProblem&) = delete;
};

// Admits the project (checks and memory allowance, their messages) and
// builds the problem with the counters at their starting values
// (decoder_evaluations 1 for the baseline decode the driver made before).
[[nodiscard]] std::expected<std::unique_ptr<BoxRefinedProblem>, std::string> make_box_refined_problem(
    BoxRefinedProblemParameters parameters);

// The calculation's stop test without the budget: sets time_limit_reached
// when the job's own deadline has passed, then answers true on a failure,
// the cancel flag or the effective deadline.
bool box_stop_requested(BoxRefinedProblem& problem);
// decoder + native evaluations have reached min(stage limit, overall limit);
// on a worker's account, its units are spent.
bool box_budget_exhausted(const BoxRefinedProblem& problem);

// The calling thread serves the given worker's account from now on (none,
// or an index without an account: the shared budget).
void enter_box_worker(BoxRefinedProblem& problem, std::optional<std::uint64_t> worker);
// The account the calling thread charges, null for the shared budget.
BoxWorkerAccount* active_box_account(const BoxRefinedProblem& problem);
// Units the calling thread's account has spent (decodes of the calculation
// when it serves no worker): what other threads do does not move it.
std::uint64_t box_decodes_charged(const BoxRefinedProblem& problem);
// True when some worker account has spent its units.
bool box_worker_budget_spent(const BoxRefinedProblem& problem);

// Canonicalises, serves from the cache (no stop test, no budget), or makes
// the stop tests, reserves a budget unit and decodes. Null when stopped, out
// of budget or the decoder refused the program (the unit stays spent). On a
// worker's account every program costs one unit the first time that worker
// asks for it, cached or not. Concurrent decodes of one program keep the
// first layout cached, and every caller gets that one.
SharedBoxLayout decode_box_program_cached(BoxRefinedProblem& problem, const BoxProgram& program);
// Reserves one budget unit for a native search step; false on a stop or an
// exhausted budget.
bool try_reserve_native_evaluation(BoxRefinedProblem& problem);
// The earlier of the job's deadline and the stage deadline.
std::optional<BoxClock::time_point> effective_box_deadline(const BoxRefinedProblem& problem);
// The job's flag with the effective deadline: what a decode or a native
// search of the current stage stops on.
StopToken box_stage_stop(const BoxRefinedProblem& problem);
void set_stage_deadline(BoxRefinedProblem& problem, std::optional<BoxClock::time_point> deadline);

SharedBoxLayout lookup_decode_cache(BoxRefinedProblem& problem, const BoxProgram& canonical);
// Returns the layout it replaced (null when none).
SharedBoxLayout insert_decode_cache(BoxRefinedProblem& problem, const BoxProgram& canonical, SharedBoxLayout layout);
bool lookup_program_table(BoxRefinedProblem& problem, const BoxProgram& canonical, std::uint16_t operator_index);

// The engine's program fingerprint: FNV-1a of the canonical program.
std::uint64_t hash_box_program(const BoxRefinedProblem& problem, const BoxProgram& program);

// The fields of a native search request over a sub-order.
struct NativeSearchKeyFields {
  std::vector<std::pair<std::string, std::uint64_t>> items;       // item type id, quantity
  std::vector<std::pair<std::string, std::uint64_t>> containers;  // container type id, quantity
  std::uint64_t container_limit = 0;
  std::uint64_t mode = 0;
};
std::uint64_t hash_native_search_key(const NativeSearchKeyFields& fields);

// The 64-bit signature of an order (sizes, quantities, weights, orientations,
// container types, support rule and entrance) that engine runs carry.
std::uint64_t box_instance_signature(const BoxProject& project);

// Records the calculation's failure (the first message wins) and stops it.
void record_box_failure(BoxRefinedProblem& problem, std::string message);
std::optional<std::string> box_failure(const BoxRefinedProblem& problem);

// The message of an allocation that could not be served.
inline constexpr std::string_view kBoxOutOfMemoryMessage =
    "Packing ran out of memory; the calculation was stopped. Lower VELTRIX_PACKING_MEMORY_MIB or the order size.";

// Runs one hook body; an exception it throws is recorded as the
// calculation's failure and the fallback value is returned instead, so no
// exception leaves an engine worker.
template <class F, class R = std::invoke_result_t<F>>
R guard_box_hook(BoxRefinedProblem& problem, F&& body, R fallback) {
  try {
    return std::forward<F>(body)();
  } catch (const std::bad_alloc&) {
    record_box_failure(problem, std::string(kBoxOutOfMemoryMessage));
  } catch (const std::exception& e) {
    record_box_failure(problem, e.what());
  } catch (...) {
    record_box_failure(problem, "Packing search failed with an unknown error");
  }
  return fallback;
}

// Why a box run ended, from facts rather than from the solver's flags: the
// job's cancel flag, a failure, whether the job had a time limit whose
// deadline had passed when the run returned; otherwise the profile finished.
struct BoxRunEnd {
  bool cancel_requested = false;
  bool failed = false;
  std::optional<BoxClock::time_point> deadline;
  BoxClock::time_point returned_at{};
};
StopReason box_stop_reason(const BoxRunEnd& end);

}  // namespace nesting
