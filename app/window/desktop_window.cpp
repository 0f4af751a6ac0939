// The desktop window. The web view loads the embedded front end from the
// application's own scheme; a script injected at document start defines the
// bridge global; commands arrive through a script message handler with
// reply, run on a small pool of command threads (so a slow store call never
// freezes the window), and their answers and channel messages are handed
// back to the page on the GTK main thread. Only pages of the application's
// origin may call commands or be navigated to; new windows are refused.
#include "desktop_window.hpp"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "embedded_assets.hpp"
#include "veltrix_app/commands.hpp"
#include "veltrix_app/download_target.hpp"
#include "veltrix_app/page_message.hpp"
#include "veltrix_app/self_check.hpp"
#include "veltrix_app/setup.hpp"
#include "veltrix_app/web_policy.hpp"

namespace veltrix::app {

namespace {

constexpr const char* kProductName = "Veltrix Nesting & Packing Desktop";
constexpr const char* kBridgeScript =
#include "bridge.js.inc"
    ;
constexpr const char* kHandlerName = "veltrix";
constexpr int kCommandThreads = 4;

// The fixed description of the window, built on its own thread before the
// window exists.
struct AppContext {
  std::string title = kProductName;
  int width = 1500, height = 940, min_width = 1120, min_height = 720;
  std::span<const Asset> assets;
};

AppContext generate_context() {
  AppContext c;
  c.assets = embedded_assets();
  return c;
}

// Runs `work` on the GTK main thread.
void on_main_thread(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// A fixed set of detached threads taking command calls from one queue.
class CommandPool {
 public:
  explicit CommandPool(int threads) {
    for (int i = 0; i < threads; ++i) std::thread([this] { loop(); }).detach();
  }
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
};

struct Desktop {
  AppContext context;
  AppState state;
  bool automation = false;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  CommandPool pool{kCommandThreads};
  // Counts page loads: a channel of an earlier page is closed for good.
  std::atomic<std::uint64_t> page_generation{0};
};

// Hands a payload to the callback `id` of the current page, if the page is
// still the one that opened the channel.
void deliver_to_page(Desktop* d, std::uint64_t generation, std::uint64_t id, std::string payload) {
  on_main_thread([d, generation, id, payload = std::move(payload)] {
    if (d->page_generation.load() != generation) return;
    const char* uri = webkit_web_view_get_uri(d->view);
    if (!uri || !is_application_uri(uri)) return;
    std::string script = "window.__VELTRIX_IPC__&&window.__VELTRIX_IPC__.deliver(" + std::to_string(id) + "," +
                         payload + ");";
    webkit_web_view_evaluate_javascript(d->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

// The channel of one watch call: messages carry a running index, and the
// close marker is sent when the last reference goes.
class PageChannel final : public EventChannel {
 public:
  PageChannel(Desktop* d, std::uint64_t id) : d_(d), id_(id), generation_(d->page_generation.load()) {}
  ~PageChannel() override {
    deliver_to_page(d_, generation_, id_, R"({"index":)" + std::to_string(index_.load()) + R"(,"end":true})");
  }
  bool send(std::string json_text) override {
    if (d_->page_generation.load() != generation_) return false;  // the page that listened is gone
    const auto i = index_++;
    deliver_to_page(d_, generation_, id_, R"({"index":)" + std::to_string(i) + R"(,"message":)" + json_text + "}");
    return true;
  }

 private:
  Desktop* d_;
  std::uint64_t id_;
  std::uint64_t generation_;
  std::atomic<std::uint64_t> index_{0};
};

// Runs one call on a command thread and answers it on the main thread.
void run_call(Desktop* d, std::string text, WebKitScriptMessageReply* reply, JSCContext* js) {
  ChannelOpener opener = [d](const nlohmann::json& value) -> std::expected<std::shared_ptr<EventChannel>, std::string> {
    auto id = parse_channel_marker(value);
    if (!id) return std::unexpected(id.error());
    return std::make_shared<PageChannel>(d, *id);
  };
  std::string answer = answer_page_message(&d->state, text, opener);
  on_main_thread([reply, js, answer = std::move(answer)] {
    JSCValue* value = jsc_value_new_string(js, answer.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  });
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* d = static_cast<Desktop*>(data);
  const char* uri = webkit_web_view_get_uri(d->view);
  if (!uri || !is_application_uri(uri)) {
    webkit_script_message_reply_return_error_message(reply,
                                                     "commands are only accepted from the application's own pages");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "malformed command message");
    return TRUE;
  }
  char* raw = jsc_value_to_string(value);
  std::string text(raw);
  g_free(raw);
  webkit_script_message_reply_ref(reply);
  JSCContext* js = static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value)));
  d->pool.post([d, text = std::move(text), reply, js]() mutable { run_call(d, std::move(text), reply, js); });
  return TRUE;
}

// Serves the embedded files on the application's scheme.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* d = static_cast<Desktop*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto path = application_path(uri ? uri : "");
  if (!path) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not an application address");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  auto found = resolve_asset(d->context.assets, *path);
  if (!found.asset) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  if (found.fallback)
    std::fprintf(stderr, "asset %s not found; serving %s\n", path->c_str(), std::string(found.asset->path).c_str());
  const auto bytes = found.asset->bytes;
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
  const std::string type(content_type_for(found.asset->path));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  if (found.asset->path.ends_with(".html"))
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(content_security_policy()).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Navigation stays inside the application; no new window is ever opened;
// the page's exported files become downloads.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    const std::string_view u = uri ? uri : "";
    if (is_application_blob_uri(u)) {
      // A file the page made (an export link): saved into the download
      // folder under the page's suggested name, never shown in the window.
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    if (!is_application_uri(u) && u != "about:blank") {
      std::fprintf(stderr, "navigation to %s refused\n", std::string(u).c_str());
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// A close request to the window (its close button, the window manager) goes
// through the page's own close path: WebKit runs the page's "beforeunload"
// handlers, shows its before-unload confirmation when the page wants to
// stay (it does while there are unsaved changes), and emits the view's
// "close" (which destroys the window) only when the page may go. A page
// that does not ask, or whose process does not answer in time, closes at
// once.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  webkit_web_view_try_close(static_cast<Desktop*>(data)->view);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Desktop*>(data)->page_generation++;
}

// Downloads are written into the user's download folder under a bare, safe
// file name, whatever name the page suggested, and never over a file that
// is already there: the first free name ("name (1).ext", ...) is created
// exclusively here, and WebKit may overwrite only that empty file. When
// the download ends the page hears where the file went, or that it failed.
constexpr const char* kDownloadPathKey = "veltrix-download-path";
constexpr const char* kDownloadNameKey = "veltrix-download-name";
constexpr const char* kDownloadFailedKey = "veltrix-download-failed";

// Tells the application's page about a finished or failed download with the
// window event "veltrix:download" (detail: {status, name, path}).
void announce_download(Desktop* d, std::string_view status, const char* name, const char* path) {
  const char* uri = webkit_web_view_get_uri(d->view);
  if (!uri || !is_application_uri(uri)) return;
  nlohmann::json detail = {{"status", std::string(status)}, {"name", name ? name : ""}};
  if (path) {
    gchar* shown = g_filename_display_name(path);  // the file system's bytes as UTF-8
    detail["path"] = shown;
    g_free(shown);
  }
  const std::string script = "window.dispatchEvent(new CustomEvent(\"veltrix:download\",{detail:" +
                             detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}));";
  webkit_web_view_evaluate_javascript(d->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::string folder = dir ? dir : std::string(g_get_home_dir()) + "/Downloads";
  g_mkdir_with_parents(folder.c_str(), 0700);
  const std::string name = safe_file_name(suggested ? suggested : "");
  g_object_set_data_full(G_OBJECT(download), kDownloadNameKey, g_strdup(name.c_str()), g_free);
  auto path = claim_free_file(folder, name);
  gchar* target = path ? g_filename_to_uri(path->c_str(), nullptr, nullptr) : nullptr;
  if (!target) {
    std::fprintf(stderr, "download %s not saved: %s\n", name.c_str(),
                 path ? "the path is not a valid address" : path.error().c_str());
    if (path) g_remove(path->c_str());
    webkit_download_cancel(download);  // reported to the page by the "failed" handler
    return TRUE;
  }
  g_object_set_data_full(G_OBJECT(download), kDownloadPathKey, g_strdup(path->c_str()), g_free);
  webkit_download_set_allow_overwrite(download, TRUE);  // the empty file just created, nothing else
  webkit_download_set_destination(download, target);
  g_free(target);
  return TRUE;
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer data) {
  g_object_set_data(G_OBJECT(download), kDownloadFailedKey, GINT_TO_POINTER(1));
  const auto* name = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kDownloadNameKey));
  const auto* path = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kDownloadPathKey));
  std::fprintf(stderr, "download %s failed: %s\n", path ? path : name ? name : "", error ? error->message : "");
  // The file claimed for it was made by this download and holds nothing
  // usable now.
  if (path) g_remove(path);
  announce_download(static_cast<Desktop*>(data), "failed", name, path);
}

void on_download_finished(WebKitDownload* download, gpointer data) {
  if (g_object_get_data(G_OBJECT(download), kDownloadFailedKey)) return;  // "failed" said it already
  const auto* name = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kDownloadNameKey));
  const auto* path = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kDownloadPathKey));
  announce_download(static_cast<Desktop*>(data), path ? "saved" : "failed", name, path);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), data);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), data);
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Desktop*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kProductName);
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// The 32 x 32 window icon, drawn in memory: a dark green rounded square with
// a lighter frame and four mint-green parts on a sheet, like the page icon.
GdkPixbuf* make_window_icon() {
  GdkPixbuf* icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
  guchar* px = gdk_pixbuf_get_pixels(icon);
  const int stride = gdk_pixbuf_get_rowstride(icon);
  auto put = [&](int x, int y, guint32 rgb, guchar a) {
    guchar* p = px + y * stride + x * 4;
    p[0] = static_cast<guchar>(rgb >> 16), p[1] = static_cast<guchar>(rgb >> 8), p[2] = static_cast<guchar>(rgb),
    p[3] = a;
  };
  auto inside_rounded = [](int x, int y, int r) {
    const int cx = x < r ? r : (x > 31 - r ? 31 - r : x), cy = y < r ? r : (y > 31 - r ? 31 - r : y);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
  };
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      if (!inside_rounded(x, y, 7)) {
        put(x, y, 0, 0);
        continue;
      }
      const bool border = !inside_rounded(x < 16 ? x - 1 : x + 1, y < 16 ? y - 1 : y + 1, 7) || x == 0 || y == 0 ||
                          x == 31 || y == 31;
      const bool sheet = x >= 6 && x <= 25 && y >= 6 && y <= 25;
      const bool part = sheet && x >= 8 && x <= 23 && y >= 8 && y <= 23 && x != 15 && x != 16 && y != 15 && y != 16;
      put(x, y, border ? 0x2d5a4bu : part ? (y < 16 ? 0x65f0c4u : 0x28c493u) : sheet ? 0x11251fu : 0x102a22u, 255);
    }
  return icon;
}

// Builds the context on a thread with an 8 MiB stack.
std::optional<AppContext> build_context_on_own_thread() {
  struct Slot {
    AppContext context;
    bool done = false;
  } slot;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* s = static_cast<Slot*>(p);
        s->context = generate_context();
        s->done = true;
        return nullptr;
      },
      &slot);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(101);
  }
  if (int j = pthread_join(thread, nullptr); j != 0) {
    std::fprintf(stderr, "failed to join the application context thread: %s\n", std::strerror(j));
    std::exit(101);
  }
  if (!slot.done) return std::nullopt;
  return std::move(slot.context);
}

// Shows the failure in a modal message window and returns when it is
// closed.
void show_startup_failure(const StartupFailureMessage& message) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                             message.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.body.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), kProductName);
  GdkPixbuf* icon = make_window_icon();
  gtk_window_set_icon(GTK_WINDOW(dialog), icon);
  g_object_unref(icon);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace

int run_desktop(int argc, char** argv, const DesktopOptions& options) {
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (argv[i] && std::string_view(argv[i]) == kAutomationSwitch) automation = true;

  auto context = build_context_on_own_thread();
  if (!context) {
    std::fprintf(stderr, "the generated application context failed during creation\n");
    return 101;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: the desktop window needs a graphical session (DISPLAY or WAYLAND_DISPLAY)\n");
    return 1;
  }

  auto data_dir = app_data_dir(DataDirEnvironment::from_process());
  SetupOutcome<AppState> state =
      data_dir ? setup_app(*data_dir, worker_count(available_parallelism()), app_resource_dir())
               : SetupOutcome<AppState>(
                     std::unexpected(SetupFailure{SetupFailureKind::NoDataDirectory, data_dir.error()}));
  if (!state) {
    std::fprintf(stderr, "Failed to setup app: %s\n", state.error().text.c_str());
    std::fflush(stderr);
    // Started from the desktop menu, nobody sees standard error: the same
    // text is shown in a window before the program ends. A session driven
    // by automation has nobody to close it and reads standard error.
    if (!automation)
      show_startup_failure(
          startup_failure_message(state.error(), data_dir ? std::optional(*data_dir) : std::nullopt));
    return 1;
  }

  auto* d = new Desktop{};  // lives until the process ends
  d->context = std::move(*context);
  d->state = std::move(*state);
  d->automation = automation;
  if (options.adjust_state) options.adjust_state(d->state);

  const std::string webview_dir = (*data_dir / "webview").string();
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", (webview_dir + "/data").c_str(), "base-cache-directory", (webview_dir + "/cache").c_str(),
      nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data_manager);
  webkit_web_context_register_uri_scheme(web_context, std::string(kAppScheme).c_str(), on_scheme_request, d, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
  g_signal_connect(web_context, "download-started", G_CALLBACK(on_download_started), d);
  if (automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), d);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string allow = std::string(kAppOrigin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* bridge = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                   G_CALLBACK(on_script_message), d);

  d->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                         content, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_signal_connect(d->view, "decide-policy", G_CALLBACK(on_decide_policy), d);
  g_signal_connect(d->view, "create", G_CALLBACK(on_create), d);
  g_signal_connect(d->view, "load-changed", G_CALLBACK(on_load_changed), d);


  d->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Closing the view (the page agreed to a close request, or the automation
  // session ends) closes the window.
  g_signal_connect_swapped(d->view, "close", G_CALLBACK(gtk_widget_destroy), d->window);
  g_signal_connect(d->window, "delete-event", G_CALLBACK(on_delete_event), d);
  gtk_window_set_title(GTK_WINDOW(d->window), d->context.title.c_str());
  GdkPixbuf* icon = make_window_icon();
  gtk_window_set_icon(GTK_WINDOW(d->window), icon);
  g_object_unref(icon);
  gtk_window_set_default_size(GTK_WINDOW(d->window), d->context.width, d->context.height);
  GdkGeometry hints{};
  hints.min_width = d->context.min_width;
  hints.min_height = d->context.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(d->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(d->window), GTK_WIDGET(d->view));
  g_signal_connect(d->window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  webkit_web_view_load_uri(d->view, std::string(kStartUri).c_str());
  gtk_widget_show_all(d->window);
  gtk_main();
  // Job workers and forwarding threads are detached; the process ends with
  // the window, without running destructors under their feet.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace veltrix::app
