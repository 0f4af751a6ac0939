// Command round trips through the dispatcher to the store and back, as the
// window runs them on a command thread (argument JSON in, answer text out),
// and the rate at which one watch forwards progress events to its channel.
// Target: a few milliseconds per small command.
#include <benchmark/benchmark.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "nesting_types/rectangles/nesting_project_json.hpp"
#include "veltrix_app/commands.hpp"
#include "veltrix_app/event_forwarding.hpp"
#include "veltrix_app/setup.hpp"

namespace {

using namespace veltrix::app;
using nlohmann::json;

// Times commands sent through invoke_handler to an application state in a temporary directory, and
// the forwarding of job events to a channel. The command benchmarks share one Fixture, which saves
// a project of 20 part types under the id that get_project later asks for. round_trip parses the
// argument text anew in each iteration, and a failed command becomes an exception. Forwarding
// needs no application state: EndlessReceiver produces the events and CountingChannel adds up the
// text sizes.
struct Fixture {
  Fixture() {
    dir = std::filesystem::temp_directory_path() / "veltrix_command_bench";
    // A run that ended without the destructor leaves its directory behind; removing it first makes
    // setup start afresh.
    std::filesystem::remove_all(dir);
    state = std::make_unique<AppState>(setup_app(dir, 3).value());
    NestingProjectWire p;
    p.id = "bench";
    StockSheetType sheet;
    sheet.id = "sheet";
    sheet.width = 2000;
    sheet.height = 1000;
    p.stock.push_back(sheet);
    for (int i = 0; i < 20; ++i) {
      PartType part;
      part.id = "part-" + std::to_string(i);
      part.label = part.id;
      part.width = 100 + i;
      part.height = 50;
      part.quantity = 3;
      p.parts.push_back(part);
    }
    project = nesting_project_to_value(p);
    // Needs state to be set already, since call dispatches through it.
    call("save_project", {{"project", project}});
  }
  ~Fixture() {
    // Members are destroyed only after the destructor body, so without this reset the directory
    // would be deleted while the state is still alive.
    state.reset();
    std::filesystem::remove_all(dir);
  }
  std::string call(std::string_view name, const json& args) {
    auto a = invoke_handler(state.get(), name, args, {});
    // A missing answer and an answer that is not ok both throw, so a failing command cannot be
    // timed as if it had worked.
    if (!a || !a->ok) throw std::runtime_error(std::string(name) + " failed: " + (a ? a->json : "unknown"));
    return a->json;
  }
  std::filesystem::path dir;
  std::unique_ptr<AppState> state;
  json project;
};

Fixture& fixture() {
  // Built on the first call, which happens before a timing loop starts, and kept until the program
  // exits.
  static Fixture f;
  return f;
}

// The page sends its arguments as JSON text; parse, dispatch, answer.
void round_trip(benchmark::State& st, std::string_view name, const std::string& args_text) {
  auto& f = fixture();
  for (auto _ : st) {
    auto args = json::parse(args_text);
    benchmark::DoNotOptimize(f.call(name, args));
  }
}

void BM_Health(benchmark::State& st) { round_trip(st, "health", "{}"); }
void BM_GetProject(benchmark::State& st) { round_trip(st, "get_project", R"({"id":"bench"})"); }
void BM_ListProjects(benchmark::State& st) { round_trip(st, "list_projects", "{}"); }
void BM_ProjectPage(benchmark::State& st) {
  round_trip(st, "project_page", R"({"family":"rectangles","query":{}})");
}
void BM_SaveProject(benchmark::State& st) {
  // The text is dumped once, outside the timing; each iteration then saves the same project under
  // the same id.
  round_trip(st, "save_project", json{{"project", fixture().project}}.dump());
}

// Events handed to a channel that only counts them.
class EndlessReceiver : public EventReceiver {
 public:
  explicit EndlessReceiver(std::uint64_t n) : n_(n) {}
  std::expected<nesting::JobEvent, ReceiveEnd> next() override {
    // The stream does end: seq_ starts at 1, so n = 3 yields events 1, 2 and 3 and then Closed,
    // and n = 0 closes at once.
    if (seq_ > n_) return std::unexpected(ReceiveEnd::Closed);
    nesting::JobEvent e;
    e.job_id = "job-1-1";
    e.sequence = seq_++;
    e.kind = nesting::JobEventKind::Progress;
    e.status = nesting::JobStatus::Running;
    e.message = "1200 decoder evaluations";
    return e;
  }

 private:
  std::uint64_t n_, seq_ = 1;
};
class CountingChannel : public EventChannel {
 public:
  bool send(std::string text) override {
    bytes += text.size();
    return true;
  }
  std::size_t bytes = 0;
};

void BM_ForwardEvents(benchmark::State& st) {
  const auto n = static_cast<std::uint64_t>(st.range(0));
  for (auto _ : st) {
    // A receiver is used up after n events, so each iteration needs a new one.
    EndlessReceiver r(n);
    CountingChannel c;
    forward_job_events(r, c);
    benchmark::DoNotOptimize(c.bytes);
  }
  // Counts events rather than loops, so the reported rate is events per second.
  st.SetItemsProcessed(st.iterations() * static_cast<std::int64_t>(n));
}

BENCHMARK(BM_Health)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetProject)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListProjects)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProjectPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveProject)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ForwardEvents)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
