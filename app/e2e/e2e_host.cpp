// The program the window test starts through WebKitWebDriver: the real
// window and store, with a scripted rectangle job source attached, so the
// test can watch a job whose events arrive at a known pace and in a known
// order. Ids beginning "e2e-job-" are scripted jobs; every other id goes to
// the store as in the program.
#include <chrono>
#include <string>
#include <thread>

#include "desktop_window.hpp"
#include "veltrix_app/self_check.hpp"

namespace {

using namespace veltrix::app;
using nesting::JobEvent;
using nesting::JobEventKind;
using nesting::JobSnapshot;
using nesting::JobStatus;

constexpr std::string_view kPrefix = "e2e-job-";
constexpr std::uint64_t kProgressEvents = 40;

// Publishes kProgressEvents progress events, then the completed event.
class ScriptedReceiver final : public EventReceiver {
 public:
  explicit ScriptedReceiver(std::string id) : id_(std::move(id)) {}
  std::expected<JobEvent, ReceiveEnd> next() override {
    if (sequence_ > kProgressEvents + 1) return std::unexpected(ReceiveEnd::Closed);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    JobEvent e;
    e.job_id = id_;
    e.sequence = sequence_;
    const bool last = sequence_ == kProgressEvents + 1;
    e.kind = last ? JobEventKind::Completed : JobEventKind::Progress;
    e.status = last ? JobStatus::Completed : JobStatus::Running;
    e.decoder_evaluations = sequence_ * 10;
    e.message = last ? "solve completed" : std::to_string(sequence_ * 10) + " decoder evaluations";
    ++sequence_;
    return e;
  }

 private:
  std::string id_;
  std::uint64_t sequence_ = 1;
};

void attach_scripted_jobs(AppState& state) {
  auto stored_get = state.rectangles.get;
  state.rectangles.get = [stored_get](std::string_view id) -> Outcome<JobSnapshot> {
    if (!id.starts_with(kPrefix)) return stored_get(id);
    JobSnapshot s;
    s.id = std::string(id);
    s.project_id = "e2e-project";
    s.status = JobStatus::Running;
    return s;
  };
  state.rectangles.subscribe = [](std::string_view id) -> Outcome<std::unique_ptr<EventReceiver>> {
    if (!id.starts_with(kPrefix)) return std::unexpected(std::string("job not found: ") + std::string(id));
    return std::make_unique<ScriptedReceiver>(std::string(id));
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (wants_self_check(argc, argv)) {
    std::printf("%s\n", self_check_report().c_str());
    return 0;
  }
  return run_desktop(argc, argv, DesktopOptions{&attach_scripted_jobs});
}
