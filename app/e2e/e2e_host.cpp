// The program the window test starts through WebKitWebDriver: the real
// window and store, with a scripted rectangle job source attached, so the
// test can watch a job whose events arrive at a known pace and in a known
// order. Ids beginning "e2e-job-" are scripted jobs; every other id goes to
// the store as in the program. Once the test has saved the project
// "e2e-p1", a start also stores the job "e2e-job-ui" of that project with
// its run context, so the front end can resume that calculation and follow
// its scripted events through its own watch.
//
// With the switch --probe the host also runs page scripts that a test
// writes to its standard input, one a line ("<n> <script>"), and writes
// "<n> <value as JSON>" (or "<n> !<error>") to its standard output: so a
// test can follow the page of a window that runs without WebDriver (under a
// WebDriver session WebKit never asks before a page is left or closed).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop_window.hpp"
#include "nesting_service/store/projects.hpp"
#include "nesting_service/store/runs.hpp"
#include "nesting_service/store/store.hpp"
#include "nesting_types/rectangles/nesting_project_json.hpp"
#include "veltrix_app/self_check.hpp"

namespace {

using namespace veltrix::app;
using nesting::JobEvent;
using nesting::JobEventKind;
using nesting::JobSnapshot;
using nesting::JobStatus;

constexpr std::string_view kResumedJob = "e2e-job-ui";
constexpr std::string_view kResumedProject = "e2e-p1";

constexpr std::string_view kPrefix = "e2e-job-";
constexpr std::uint64_t kProgressEvents = 40;

// Publishes kProgressEvents progress events, then the completed event. The
// resumable job's events come slowly enough for the test to watch the
// front end's progress panel move.
class ScriptedReceiver final : public EventReceiver {
 public:
  explicit ScriptedReceiver(std::string id)
      : id_(std::move(id)), pause_(std::chrono::milliseconds(id_ == kResumedJob ? 40 : 2)) {}
  std::expected<JobEvent, ReceiveEnd> next() override {
    if (sequence_ > kProgressEvents + 1) return std::unexpected(ReceiveEnd::Closed);
    std::this_thread::sleep_for(pause_);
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
  std::chrono::milliseconds pause_;
  std::uint64_t sequence_ = 1;
};

// Stores the resumable job when its project exists and the job does not yet.
void store_resumable_job(AppState& state) {
  if (!state.store) return;
  auto project = nesting::store::db_get_project(*state.store, kResumedProject);
  if (!project || !*project) return;
  JobSnapshot s;
  s.id = std::string(kResumedJob);
  s.project_id = std::string(kResumedProject);
  s.submitted_at_ms = 1;
  auto stored = nesting::store::db_insert_job_and_run_context(*state.store, nesting::ProjectFamily::Rectangles, false,
                                                               s, nlohmann::json::parse(nesting::write_nesting_project_json(**project)),
                                                               "refined", 0);
  (void)stored;  // already stored by an earlier start
}

void attach_scripted_jobs(AppState& state) {
  store_resumable_job(state);
  auto stored_get = state.rectangles.get;
  state.rectangles.get = [stored_get](std::string_view id) -> Outcome<JobSnapshot> {
    if (!id.starts_with(kPrefix)) return stored_get(id);
    JobSnapshot s;
    s.id = std::string(id);
    s.project_id = id == kResumedJob ? std::string(kResumedProject) : "e2e-project";
    s.status = JobStatus::Running;
    return s;
  };
  state.rectangles.subscribe = [](std::string_view id) -> Outcome<std::unique_ptr<EventReceiver>> {
    if (!id.starts_with(kPrefix)) return std::unexpected(std::string("job not found: ") + std::string(id));
    return std::make_unique<ScriptedReceiver>(std::string(id));
  };
}

constexpr std::string_view kProbeSwitch = "--probe";

// The web view of the program's window, once it exists.
WebKitWebView* program_view() {
  WebKitWebView* view = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w && !view; w = w->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
    if (child && WEBKIT_IS_WEB_VIEW(child)) view = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(windows);
  return view;
}

void answer_probe(const std::string& tag, const std::string& text) {
  std::printf("%s %s\n", tag.c_str(), text.c_str());
  std::fflush(stdout);
}

void on_probe_result(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> tag(static_cast<std::string*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    answer_probe(*tag, std::string("!") + (error ? error->message : "no value"));
    if (error) g_error_free(error);
    return;
  }
  gchar* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
  answer_probe(*tag, json ? json : "null");
  g_free(json);
  g_object_unref(value);
}

gboolean on_probe_line(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* raw = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) return G_SOURCE_REMOVE;
  std::string line(raw, length);
  g_free(raw);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  const auto space = line.find(' ');
  const std::string tag = line.substr(0, space);
  WebKitWebView* view = program_view();
  if (space == std::string::npos || !view) {
    answer_probe(tag, view ? "!no script" : "!no window yet");
    return G_SOURCE_CONTINUE;
  }
  const std::string script = line.substr(space + 1);
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, on_probe_result,
                                      new std::string(tag));
  return G_SOURCE_CONTINUE;
}

// Takes --probe out of the arguments; when it was there, page scripts are
// read from standard input once the window's main loop runs.
void start_probe_if_asked(int& argc, char** argv) {
  bool asked = false;
  int kept = 0;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && argv[i] && std::string_view(argv[i]) == kProbeSwitch)
      asked = true;
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
  if (!asked) return;
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_probe_line, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (wants_self_check(argc, argv)) {
    std::printf("%s\n", self_check_report().c_str());
    return 0;
  }
  start_probe_if_asked(argc, argv);
  return run_desktop(argc, argv, DesktopOptions{&attach_scripted_jobs});
}
