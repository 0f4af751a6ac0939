// The Refined box problem object: decode cache, evaluation budget, stop
// tests, fingerprints and the failure slot (see problem.hpp).
#include "problem.hpp"

#include <algorithm>
#include <utility>

#include "packing_box/project_checks.hpp"
#include "canonical.hpp"
#include "hashing.hpp"

namespace nesting {
namespace {

// The length goes first so that neighbouring lists cannot run together: [1] then [2, 3] feeds 1,
// 1, 2, 2, 3, while [1, 2] then [3] feeds 2, 1, 2, 1, 3.
void feed_sequence(Fnv64& f, const std::vector<std::uint64_t>& values) {
  f.word(values.size());
  for (std::uint64_t v : values) f.word(v);
}

// Hashes the program exactly as given. Callers that want equivalent programs to share a hash must
// canonicalize first.
std::uint64_t program_fnv(const BoxProgram& program) {
  Fnv64 f;
  feed_sequence(f, program.copy_order);
  feed_sequence(f, program.orientation_choices);
  feed_sequence(f, program.container_order);
  f.byte(program.placement_rule);
  return f.h;
}

// Maps each copy to its position in the list; emplace keeps the first position should a reference
// repeat.
std::unordered_map<ItemRef, std::uint64_t, ItemRefHash> build_copy_ids(const std::vector<ItemRef>& copies) {
  std::unordered_map<ItemRef, std::uint64_t, ItemRefHash> ids;
  ids.reserve(copies.size());
  for (std::size_t c = 0; c < copies.size(); ++c) ids.emplace(copies[c], c);
  return ids;
}

bool now_at_or_after(const std::optional<BoxClock::time_point>& deadline) {
  return deadline && BoxClock::now() >= *deadline;
}

// Reserves one unit on `counter` while decodes + native reservations stay
// below the smaller limit.
bool reserve_unit(BoxRefinedProblem& problem, std::atomic<std::uint64_t>& counter) {
  std::uint64_t mine = counter.load();
  for (;;) {
    const std::uint64_t d = problem.decoder_evaluations.load();
    const std::uint64_t n = problem.native_evaluations.load();
    const std::uint64_t limit = std::min(problem.stage_evaluation_limit.load(), problem.evaluation_limit.load());
    // With 6 decodes, 3 native reservations and a limit of 10, the sum 9 lets one more through;
    // the next caller sees 10 and is refused.
    if (saturating_add(d, n) >= limit) return false;
    // A failed exchange writes the current count into mine, and the weak form may also fail for no
    // reason. Either way the loop reads the totals and limits again, so a stage limit lowered
    // meanwhile is respected.
    if (counter.compare_exchange_weak(mine, mine + 1)) return true;
  }
}

// The account the calling thread charges, with the problem it belongs to, so
// that a thread never charges an account of another calculation.
thread_local BoxWorkerAccount* scoped_account = nullptr;
thread_local const BoxRefinedProblem* scoped_problem = nullptr;

// Inserts the layout unless the program is cached already; the cached one.
SharedBoxLayout keep_first_layout(BoxRefinedProblem& problem, const BoxProgram& canonical, SharedBoxLayout layout) {
  std::lock_guard lock(problem.decode_cache_mutex);
  // Two threads may decode the same program at once. Both get the pointer that was stored first,
  // so later pointer comparisons against the cache still hold.
  return problem.decode_cache.try_emplace(canonical, std::move(layout)).first->second;
}

void report_progress(BoxRefinedProblem& problem) {
  if (!problem.progress_callback) return;
  // The feasible count first: every feasible decode was counted as a
  // decode before it, so the report never shows more feasible decodes than
  // decodes while other threads go on decoding.
  const std::uint64_t feasible = problem.feasible_evaluations.load();
  const std::uint64_t decoded = problem.decoder_evaluations.load();
  problem.progress_callback(PackingProgress{decoded, feasible, problem.cache_hits.load()});
}

// Decodes a canonical program that is not cached, caches and reports it.
SharedBoxLayout decode_fresh(BoxRefinedProblem& problem, const BoxProgram& canonical) {
  BoxDecodeParameters parameters{canonical, box_stage_stop(problem)};
  auto decoded = decode_box_program(problem.prepared, parameters);
  // Nothing is cached for a decode that gave no result, so a later request for the program decodes
  // again.
  if (!decoded) return nullptr;
  if (decoded->unplaced.empty()) problem.feasible_evaluations.fetch_add(1);
  SharedBoxLayout layout = keep_first_layout(problem, canonical, std::make_shared<const BoxResult>(std::move(*decoded)));
  report_progress(problem);
  return layout;
}

// Takes one unit from the account unless it is spent; the caller holds the
// account's mutex.
bool take_unit(BoxWorkerAccount& account) {
  if (account.used >= account.limit) return false;
  ++account.used;
  return true;
}

// The decode on a worker's account: the first request of a program costs a
// unit whether or not another worker cached it already.
SharedBoxLayout decode_on_account(BoxRefinedProblem& problem, BoxWorkerAccount& account, const BoxProgram& canonical) {
  // The account remembers paid programs by this hash, not by the program itself.
  const std::uint64_t key = program_fnv(canonical);
  {
    // The account lock covers only the payment. It is released before the cache lookup and the
    // decode, so threads that read the account do not wait for a decode.
    std::lock_guard lock(account.mutex);
    if (!account.paid.contains(key)) {
      // The stop test comes before the unit is taken, so a stopped request costs nothing. A
      // program already paid for skips this branch and is still served when the account is spent.
      if (box_stop_requested(problem) || !take_unit(account)) return nullptr;
      account.paid.insert(key);
    }
  }
  // The unit is paid before this lookup, so what a worker spends follows from its own requests and
  // not from how fast other workers fill the cache.
  if (SharedBoxLayout cached = lookup_decode_cache(problem, canonical)) {
    problem.cache_hits.fetch_add(1);
    return cached;
  }
  // Tested again because a paid program skipped the first test, and a stop may have come since.
  // The program stays paid, so asking again takes no second unit.
  if (box_stop_requested(problem)) return nullptr;
  // Counted before the decode, which may raise the feasible count; report_progress relies on that
  // order.
  problem.decoder_evaluations.fetch_add(1);
  return decode_fresh(problem, canonical);
}

}  // namespace

// Binds the calling thread only. No worker, or an index past the accounts, clears the binding, and
// the thread then charges the problem's shared counters. The account is held as a raw pointer, so
// it must outlive the binding.
void enter_box_worker(BoxRefinedProblem& problem, std::optional<std::uint64_t> worker) {
  if (!worker || *worker >= problem.accounts.size()) {
    scoped_account = nullptr;
    scoped_problem = nullptr;
    return;
  }
  scoped_account = problem.accounts[*worker].get();
  scoped_problem = &problem;
}

// Null also when the thread is bound to a different problem.
BoxWorkerAccount* active_box_account(const BoxRefinedProblem& problem) {
  return scoped_problem == &problem ? scoped_account : nullptr;
}

// For a bound thread this is the account's used units, which include first requests answered from
// the cache and native reservations.
std::uint64_t box_decodes_charged(const BoxRefinedProblem& problem) {
  if (BoxWorkerAccount* account = active_box_account(problem)) {
    std::lock_guard lock(account->mutex);
    return account->used;
  }
  return problem.decoder_evaluations.load();
}

// One spent account is enough for true; without accounts the answer is false. The accounts are
// locked one at a time, so this is not a snapshot of all of them.
bool box_worker_budget_spent(const BoxRefinedProblem& problem) {
  for (const auto& account : problem.accounts) {
    std::lock_guard lock(account->mutex);
    if (account->used >= account->limit) return true;
  }
  return false;
}

std::size_t BoxProgramHash::operator()(const BoxProgram& program) const { return program_fnv(program); }

// The operator index alone would change only the low 16 bits; the multiplication carries the
// difference into higher ones.
std::size_t BoxProgramOperatorHash::operator()(const std::pair<BoxProgram, std::uint16_t>& key) const {
  return (program_fnv(key.first) ^ key.second) * kKeyMixer;
}

std::size_t ItemRefHash::operator()(const ItemRef& ref) const {
  Fnv64 f;
  f.text(ref.item_id);
  // This byte cannot occur in UTF-8 text, so it marks where the id ends and the copy index begins.
  f.byte(0xFF);
  f.word(ref.copy_index);
  return f.h;
}

// Members are initialized in declaration order, so prepared must stay declared before copy_ids,
// which reads it. The stage limits start equal to those of the whole run, and an evaluation limit
// of 0 becomes 1.
BoxRefinedProblem::BoxRefinedProblem(PreparedBoxProject prepared_project, BoxRefinedProblemParameters&& parameters)
    : prepared(std::move(prepared_project)),
      copy_ids(build_copy_ids(prepared.copies())),
      instance_signature(parameters.instance_signature),
      stop(parameters.stop),
      progress_callback(std::move(parameters.progress_callback)),
      stage_deadline(parameters.stop.deadline),
      stage_evaluation_limit(std::max<std::uint64_t>(parameters.evaluation_limit, 1)),
      evaluation_limit(std::max<std::uint64_t>(parameters.evaluation_limit, 1)) {}

std::expected<std::unique_ptr<BoxRefinedProblem>, std::string> make_box_refined_problem(
    BoxRefinedProblemParameters parameters) {
  try {
    auto prepared = prepare_box_project(parameters.project);
    if (!prepared) return std::unexpected(prepared.error());
    return std::make_unique<BoxRefinedProblem>(std::move(*prepared), std::move(parameters));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(kBoxOutOfMemoryMessage));
  }
}

void record_box_failure(BoxRefinedProblem& problem, std::string message) {
  std::lock_guard lock(problem.failure_mutex);
  // The first failure wins and later messages are dropped. The message is stored before the flag,
  // and box_stop_requested reads the flag without the lock, so a recorded failure also stops the
  // other workers.
  if (!problem.failed.load()) {
    problem.failure_message = std::move(message);
    problem.failed.store(true);
  }
}

std::optional<std::string> box_failure(const BoxRefinedProblem& problem) {
  std::lock_guard lock(problem.failure_mutex);
  if (!problem.failed.load()) return std::nullopt;
  return problem.failure_message;
}

std::optional<BoxClock::time_point> effective_box_deadline(const BoxRefinedProblem& problem) {
  return box_stage_stop(problem).deadline;
}

// The stage deadline can be replaced while workers run, so it is copied under its lock and
// combined with the run's own stop afterwards.
StopToken box_stage_stop(const BoxRefinedProblem& problem) {
  std::optional<BoxClock::time_point> stage;
  {
    std::lock_guard lock(problem.stage_deadline_mutex);
    stage = problem.stage_deadline;
  }
  return stop_narrowed(problem.stop, stage);
}

void set_stage_deadline(BoxRefinedProblem& problem, std::optional<BoxClock::time_point> deadline) {
  std::lock_guard lock(problem.stage_deadline_mutex);
  problem.stage_deadline = deadline;
}

bool box_stop_requested(BoxRefinedProblem& problem) {
  // Comes first so that the time limit is recorded even when a failure or a cancel also ends the
  // run. Passing only the stage deadline stops the work without setting this flag.
  if (problem.stop.deadline_passed()) problem.time_limit_reached.store(true);
  if (problem.failed.load()) return true;
  if (problem.stop.cancel_requested()) return true;
  return now_at_or_after(effective_box_deadline(problem));
}

// Only reads the budget and reserves nothing, so a false answer does not promise that the next
// reservation succeeds.
bool box_budget_exhausted(const BoxRefinedProblem& problem) {
  if (BoxWorkerAccount* account = active_box_account(problem)) {
    std::lock_guard lock(account->mutex);
    return account->used >= account->limit;
  }
  const std::uint64_t used = saturating_add(problem.decoder_evaluations.load(), problem.native_evaluations.load());
  return used >= std::min(problem.stage_evaluation_limit.load(), problem.evaluation_limit.load());
}

// The argument must already be canonical, as the cache keys are; another form of the same program
// would be missed.
SharedBoxLayout lookup_decode_cache(BoxRefinedProblem& problem, const BoxProgram& canonical) {
  std::lock_guard lock(problem.decode_cache_mutex);
  const auto it = problem.decode_cache.find(canonical);
  return it == problem.decode_cache.end() ? nullptr : it->second;
}

// Unlike keep_first_layout, the new layout replaces a cached one. Returns the layout it displaced,
// or null when the program was new.
SharedBoxLayout insert_decode_cache(BoxRefinedProblem& problem, const BoxProgram& canonical, SharedBoxLayout layout) {
  std::lock_guard lock(problem.decode_cache_mutex);
  // Passed as a copy because the exchange below still needs the layout when the program is already
  // cached.
  auto [it, inserted] = problem.decode_cache.try_emplace(canonical, layout);
  if (inserted) return nullptr;
  return std::exchange(it->second, std::move(layout));
}

bool lookup_program_table(BoxRefinedProblem& problem, const BoxProgram& canonical, std::uint16_t operator_index) {
  std::lock_guard lock(problem.operator_cursors_mutex);
  return problem.operator_cursors.contains({canonical, operator_index});
}

SharedBoxLayout decode_box_program_cached(BoxRefinedProblem& problem, const BoxProgram& program) {
  return guard_box_hook(
      problem,
      [&]() -> SharedBoxLayout {
        // Canonicalizing first lets equivalent programs share one cache entry and one payment.
        const BoxProgram canonical = canonicalize_box_program(problem.project().items, program);
        if (BoxWorkerAccount* account = active_box_account(problem)) return decode_on_account(problem, *account, canonical);
        // Without an account a cached program costs nothing, whereas an account pays for its first
        // request even then.
        if (SharedBoxLayout cached = lookup_decode_cache(problem, canonical)) {
          problem.cache_hits.fetch_add(1);
          return cached;
        }
        if (box_stop_requested(problem)) return nullptr;
        // The reservation itself raises the decode count, which decode_on_account does by hand
        // before it calls decode_fresh.
        if (!reserve_unit(problem, problem.decoder_evaluations)) return nullptr;
        return decode_fresh(problem, canonical);
      },
      SharedBoxLayout{});
}

bool try_reserve_native_evaluation(BoxRefinedProblem& problem) {
  if (box_stop_requested(problem)) return false;
  if (BoxWorkerAccount* account = active_box_account(problem)) {
    std::lock_guard lock(account->mutex);
    if (!take_unit(*account)) return false;
    // The account's limit decides here; the shared counter is raised just to keep the
    // calculation's total.
    problem.native_evaluations.fetch_add(1);
    return true;
  }
  return reserve_unit(problem, problem.native_evaluations);
}

std::uint64_t hash_box_program(const BoxRefinedProblem& problem, const BoxProgram& program) {
  return program_fnv(canonicalize_box_program(problem.project().items, program));
}

// The order of the entries counts: the same items listed in another order give another hash, so
// callers need a fixed order.
std::uint64_t hash_native_search_key(const NativeSearchKeyFields& fields) {
  Fnv64 f;
  for (const auto* list : {&fields.items, &fields.containers}) {
    f.word(list->size());
    for (const auto& [id, count] : *list) {
      f.text(id);
      f.byte(0xFF);
      f.word(count);
    }
  }
  f.word(fields.container_limit);
  f.word(fields.mode);
  return f.h;
}

// Covers sizes, quantities, weights, costs and rules but no ids, so projects that differ only in
// their ids share a signature. The order of items, containers and orientations matters.
std::uint64_t box_instance_signature(const BoxProject& project) {
  Fnv64 f;
  const auto mix = [&](std::uint64_t b) { f.h = (f.h ^ b) * kKeyMixer; };
  const auto rehash = [&]() {
    Fnv64 t;
    t.word(f.h);
    return t.h;
  };
  f.word(project.items.size());
  for (const BoxItem& item : project.items) {
    f.word(item.dimensions.x);
    f.word(item.dimensions.y);
    f.word(item.dimensions.z);
    f.word(item.quantity);
    f.word(item.weight_grams);
    f.word(item.orientations.size());
    for (BoxOrientation o : item.orientations) mix(static_cast<std::uint64_t>(o));
  }
  f.word(project.containers.size());
  for (const ContainerType& c : project.containers) {
    f.word(c.dimensions.x);
    f.word(c.dimensions.y);
    f.word(c.dimensions.z);
    f.word(c.quantity);
    f.word(c.cost_micros);
    f.word(c.max_weight_grams);
  }
  const std::uint64_t mode = project.support.index();
  // The first support alternative adds nothing, so such a project without an entrance is hashed
  // from its items and containers alone.
  if (mode != 0) {
    f.h = (rehash() ^ mode) * kKeyMixer;
    if (const auto* partial = std::get_if<SupportPartialBase>(&project.support)) {
      f.h = (f.h ^ partial->minimum_area_percent) * kFnvPrime;
    }
  }
  // An entrance whose value is 0 still changes the hash through the rehash and the multiplication,
  // which sets it apart from having no entrance.
  if (project.entrance) f.h = (rehash() ^ static_cast<std::uint64_t>(*project.entrance)) * kKeyMixer;
  return f.h;
}

// Judges the deadline by the recorded return time, not the current clock, so a late call gives the
// same reason. Returning exactly at the deadline counts as reaching it.
StopReason box_stop_reason(const BoxRunEnd& end) {
  return stop_reason_after(end.cancel_requested, end.failed, end.deadline && end.returned_at >= *end.deadline,
                           StopReason::TimeLimit);
}

}  // namespace nesting
