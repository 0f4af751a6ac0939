// The native problem's search threads (see workers.hpp).
#include "native/workers.hpp"

#include <algorithm>
#include <climits>
#include <exception>

namespace nesting::poly_refined {

namespace {

constexpr double kWorkerRatio = 0.05;
constexpr std::uint64_t kWorkerWant = 64;

// What a worker thread owns: its own copy of the document and of the stop
// source (shutdown, cancel, deadline).
struct NativeSearchJob {
  std::shared_ptr<NativeReplyChannel> channel;
  std::string instance_text;
  NativeStopSource stop;
  u64 queue_size = 0;
  std::uint32_t root_mode = 0;
  std::uint32_t bin_limit = 0;
};

struct NativeSequentialJob {
  std::string instance_text;
  NativeStopSource stop;
  u64 queue_size = 0;
  u64 svc_count = 0;
};

NativeStopSource worker_stop(const IrregularNativeProblem& p) {
  return NativeStopSource{p.shutdown, StopToken{p.cancel, p.deadline}, std::nullopt, p.layout->activity};
}

std::int32_t bin_limit_arg(std::uint32_t v) {
  return static_cast<std::int32_t>(std::min<std::uint32_t>(v, static_cast<std::uint32_t>(INT32_MAX)));
}

// One tree search; the reply, or none when the stop held before it began.
std::optional<NativeSearchReply> pool_search(const NativeSearchJob& job) {
  if (native_stop_requested(job.stop)) return std::nullopt;
  auto context = create_native_polygon_instance(job.instance_text, kWorkerRatio);
  if (!context) return NativeSearchReply(std::unexpected(std::move(context.error())));
  auto root = native_root_state(*context, static_cast<std::int32_t>(job.root_mode));
  if (!root) return NativeSearchReply(std::unexpected(std::move(root.error())));
  IpSearchRequest request{static_cast<std::int64_t>(job.queue_size), 0, 1, kWorkerRatio};
  // The children keep the native data alive; the context reference and the
  // root are dropped when this returns.
  auto children = native_candidate_search(*root, request, bin_limit_arg(job.bin_limit), job.stop, kWorkerWant);
  // A stop that arrives between the test above and the search is no failure.
  if (!children && native_stop_requested(job.stop)) return std::nullopt;
  return children;
}

// Runs a worker body; an exception that escapes it is the thread's fatal end.
template <class F>
void guarded_body(NativeThreadEnd& end, F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    end.fatal = true;
    end.fatal_text = e.what();
  } catch (...) {
    end.fatal = true;
    end.fatal_text = "unknown failure";
  }
}

void pool_worker_body(NativeSearchJob job, std::shared_ptr<NativeThreadEnd> end) {
  guarded_body(*end, [&] {
    std::optional<NativeSearchReply> reply = pool_search(job);
    if (reply) job.channel->send(std::move(*reply));
  });
  job.channel->drop_sender();
  end->finished.store(true, std::memory_order_release);
}

NativeOutcome<NativePatternBatch> sequential_search(const NativeSequentialJob& job) {
  auto context = create_native_polygon_instance(job.instance_text, kWorkerRatio);
  if (!context) return std::unexpected(std::move(context.error()));
  IpSearchRequest request{static_cast<std::int64_t>(job.queue_size), 0, static_cast<std::int64_t>(job.svc_count),
                          kWorkerRatio};
  return read_native_pattern_batch(*context, request, job.stop, {}, kWorkerWant);
}

void sequential_worker_body(NativeSequentialJob job, std::shared_ptr<NativeSequentialEnd> end) {
  guarded_body(*end, [&] { end->result = sequential_search(job); });
  end->finished.store(true, std::memory_order_release);
}

}  // namespace

std::vector<std::uint32_t> native_pool_root_modes(std::uint32_t bin_limit) {
  if (bin_limit == 1) return {0, 4, 1, 5, 8, 12, 9, 13};
  return {0, 8};
}

std::size_t start_native_search_pool(const IrregularNativeProblem& p) {
  auto slot = p.search_pool_.lock();
  if (slot->has_value()) return 0;
  NativeSearchPool pool;
  pool.channel = std::make_shared<NativeReplyChannel>();
  // The starting thread holds one sender while it starts the workers, so the
  // channel cannot disconnect before the last worker is running.
  pool.channel->add_sender();
  for (std::uint32_t mode : native_pool_root_modes(p.bin_limit)) {
    NativeSearchJob job{pool.channel, p.instance_document, worker_stop(p), p.tree_request_size, mode, p.bin_limit};
    auto end = std::make_shared<NativeThreadEnd>();
    pool.channel->add_sender();
    try {
      std::thread t(pool_worker_body, std::move(job), end);
      pool.workers.push_back(NativePoolWorker{std::move(t), std::move(end)});
    } catch (const std::exception&) {
      pool.channel->drop_sender();
      count_native(p, NativeCount::SearchErrors);  // "failed to spawn thread"
    }
  }
  pool.channel->drop_sender();
  const std::size_t started = pool.workers.size();
  *slot = std::move(pool);
  return started;
}

bool start_native_sequential_worker(const IrregularNativeProblem& p, u64 queue_size, u64 svc_count) {
  auto slot = p.sequential_worker_.lock();
  if (slot->has_value()) return false;
  count_native(p, NativeCount::SequentialCalls);
  NativeSequentialJob job{p.instance_document, worker_stop(p), queue_size, svc_count};
  auto end = std::make_shared<NativeSequentialEnd>();
  try {
    std::thread t(sequential_worker_body, std::move(job), end);
    *slot = NativeSequentialWorker{std::move(t), std::move(end)};
    return true;
  } catch (const std::exception&) {
    count_native(p, NativeCount::SearchErrors);  // "failed to spawn thread"
    return false;
  }
}

bool native_pool_has_workers(const IrregularNativeProblem& p) {
  return p.search_pool_.with([](const std::optional<NativeSearchPool>& pool) { return pool && !pool->workers.empty(); });
}

bool native_pool_searching(const IrregularNativeProblem& p) {
  return p.search_pool_.with([](const std::optional<NativeSearchPool>& pool) {
    return pool && std::any_of(pool->workers.begin(), pool->workers.end(), [](const NativePoolWorker& w) {
             return !w.end->finished.load(std::memory_order_acquire);
           });
  });
}

void join_native_pool_workers(const IrregularNativeProblem& p) {
  std::vector<NativePoolWorker> workers;
  p.search_pool_.with([&](std::optional<NativeSearchPool>& pool) {
    if (pool) workers = std::exchange(pool->workers, {});
  });
  for (NativePoolWorker& w : workers) {
    if (w.thread.joinable()) w.thread.join();
    if (w.end && w.end->fatal) count_native(p, NativeCount::SearchErrors);
  }
}

}  // namespace nesting::poly_refined
