#include "app/shell/shell_app.h"

#include <linux/close_range.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_data_files.h"
#include "app/panic.h"
#include "app/shell/app_context.h"
#include "app/shell/engine_wiring.h"
#include "app/shell/main_thread.h"
#include "app/shell/main_window.h"
#include "app/shell/page_bridge.h"
#include "app/shell/page_event_queue.h"
#include "app/shell/tray.h"
#include "app/shell/viewers_title.h"
#include "app/single_instance.h"
#include "app/startup_environment.h"
#include "config/app_config.h"
#include "config/page_permissions.h"
#include "engine/core/logger.h"
#include "platform/app_data_dir.h"
#include "platform/program_path.h"
#include "platform/x11_init.h"

namespace pellox {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kDropEvent = "pellox://drag-drop";
constexpr std::string_view kUpdateProgressEvent = "pellox://update-progress";
constexpr std::string_view kTrayIconFile = "pellox_tray_icon.png";
// Few scripts in flight: the backlog then waits in our queue, where a key frame
// can drop the video packets it paints over, rather than inside the web engine.
constexpr int kMaxScriptsInFlight = 2;
// How often the pump asks a page that holds video waiting for its decode whether it still does.
constexpr guint kBacklogPoll = 10;
constexpr std::string_view kBacklogAnswer = "window.__pelloxVideoBacklog|0";
// Each script is a round trip to the web process, which on a busy machine
// costs far more than the events it carries: one script takes the events
// waiting, up to this many payload bytes (and always one event).
constexpr std::size_t kScriptBatchBytes = 256 * 1024;
// The page keeps its running log in local storage, and a start offers what
// it finds there as what a crash left behind. After an end the user asked for,
// the next start drops it before the page reads it. Marked natively, not by the
// page: the web engine may not write a last change of local storage to disk
// before the program ends, and a line logged during the end writes it again.
constexpr std::string_view kForgetLastRunsLog =
    "try { localStorage.removeItem('pellox_live_log'); } catch (e) {}";

void forget_last_runs_log(WebKitUserContentManager* content) {
  const std::string source(kForgetLastRunsLog);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void mark_clean_end() { (void)write_app_file(kCleanEndFileName, ""); }

bool has_argument(std::span<char* const> arguments, std::string_view wanted) {
  for (const char* argument : arguments) {
    if (argument != nullptr && wanted == argument) return true;
  }
  return false;
}

bool gpu_disabled_by_arguments() {
  const char* value = std::getenv(std::string(kBrowserArgumentsVariable).c_str());
  if (value == nullptr) return false;
  std::string_view rest = value;
  while (!rest.empty()) {
    const auto space = rest.find(' ');
    if (rest.substr(0, space) == "--disable-gpu") return true;
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return false;
}

// Delivers queued events to the page, a few scripts at a time. Each script
// answers how much video waits in the page for its decode; while some waits
// and no event is on its way, the pump asks again every kBacklogPoll, so that
// the viewer learns when the page has caught up.
class EventPump : public std::enable_shared_from_this<EventPump> {
 public:
  EventPump(std::shared_ptr<PageEventQueue> queue, WebKitWebView* view)
      : queue_(std::move(queue)), view_(view) {}
  EventPump(const EventPump&) = delete;
  EventPump& operator=(const EventPump&) = delete;
  ~EventPump() {
    if (poll_ != 0) g_source_remove(poll_);
  }

  void drain() {
    const auto losses = queue_->take_losses();
    if (losses.any()) {
      for (const std::string& line :
           page_event_losses_lines(losses, queue_->byte_bound(), queue_->event_bound())) {
        ConsoleLogger{}.error(line);
      }
    }
    while (in_flight_ < kMaxScriptsInFlight) {
      std::string script = next_script();
      if (script.empty()) break;
      run(script);
    }
    if (in_flight_ == 0 && page_backlog_ > 0 && poll_ == 0) {
      poll_ = g_timeout_add_full(G_PRIORITY_DEFAULT, kBacklogPoll, ask_backlog,
                                 new std::weak_ptr<EventPump>(weak_from_this()), forget_weak);
    }
  }

 private:
  void run(const std::string& script) {
    ++in_flight_;
    auto* self = new std::weak_ptr<EventPump>(weak_from_this());
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, delivered, self);
  }

  static gboolean ask_backlog(gpointer data) {
    if (const auto self = static_cast<std::weak_ptr<EventPump>*>(data)->lock()) {
      self->poll_ = 0;
      guarded("page events", [&] {
        if (self->in_flight_ == 0) self->run(std::string(kBacklogAnswer));
      });
    }
    return G_SOURCE_REMOVE;
  }

  static void forget_weak(gpointer data) { delete static_cast<std::weak_ptr<EventPump>*>(data); }

  static void delivered(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::weak_ptr<EventPump>> weak(static_cast<std::weak_ptr<EventPump>*>(data));
    GError* error = nullptr;
    std::optional<std::size_t> backlog;
    if (JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
      if (jsc_value_is_number(value)) {
        backlog = static_cast<std::size_t>(std::max(0, jsc_value_to_int32(value)));
      }
      g_object_unref(value);
    }
    if (error != nullptr) g_error_free(error);
    if (const auto self = weak->lock()) {
      --self->in_flight_;
      // A script that failed tells nothing: the page has not taken more.
      if (backlog) {
        self->page_backlog_ = *backlog;
        self->queue_->set_page_backlog(*backlog);
      }
      guarded("page events", [&] { self->drain(); });
    }
  }

  // One script for the events waiting (empty when none wait). Each event gets
  // the page's dispatcher as it is then; one that throws is reported as
  // uncaught and stops none of the rest.
  std::string next_script() {
    constexpr std::string_view kHead = "((e)=>{";
    constexpr std::string_view kTail =
        "})((n,p)=>{const f=window.__pelloxEvent;if(typeof f==='function')"
        "try{f(n,p)}catch(x){setTimeout(()=>{throw x})}});window.__pelloxVideoBacklog|0";
    std::string script;
    std::size_t bytes = 0;
    while (bytes < kScriptBatchBytes) {
      std::optional<PageEvent> event = queue_->pop();
      if (!event) break;
      if (script.empty()) {
        // Mostly one allocation: a picture's payload is hundreds of kilobytes.
        script.reserve(kHead.size() + kTail.size() + event->payload_json.size() + 64);
        script += kHead;
      }
      script += "e(";
      script += Json(event->name).dump();
      script += ',';
      script += event->payload_json;
      script += ");";
      bytes += event->name.size() + event->payload_json.size();
    }
    if (!script.empty()) script += kTail;
    return script;
  }

  std::shared_ptr<PageEventQueue> queue_;
  WebKitWebView* view_;
  int in_flight_ = 0;
  std::size_t page_backlog_ = 0;
  guint poll_ = 0;
};

// The engine's view of the shell. Any thread.
class ShellHandle : public AppHandle {
 public:
  explicit ShellHandle(std::shared_ptr<PageEventQueue> queue) : queue_(std::move(queue)) {}

  void attach(std::weak_ptr<EventPump> pump, std::function<void()> reveal,
              std::function<void(long long)> viewers) {
    {
      std::lock_guard lock(mutex_);
      pump_ = pump;
      reveal_ = std::move(reveal);
      viewers_ = std::move(viewers);
    }
    // Events pushed before there was a pump have spent their wake-up.
    post_to_main_thread([pump] {
      if (const auto live = pump.lock()) live->drain();
    });
  }

  std::expected<void, std::string> emit(std::string_view name, std::string payload) override {
    if (name == "viewers") show_viewers(payload);
    if (queue_->push(PageEvent{std::string(name), std::move(payload)})) {
      std::weak_ptr<EventPump> pump;
      {
        std::lock_guard lock(mutex_);
        pump = pump_;
      }
      post_to_main_thread([pump] {
        if (const auto live = pump.lock()) live->drain();
      });
    }
    return {};
  }

  void reveal_main_window() override {
    std::function<void()> reveal;
    {
      std::lock_guard lock(mutex_);
      reveal = reveal_;
    }
    if (reveal) post_to_main_thread(std::move(reveal));
  }

  std::size_t pending_event_bytes() const override { return queue_->untaken_bytes(); }

  std::shared_ptr<PageEventQueue> queue_ptr() const { return queue_; }

 private:
  // Told by the shell itself too, not only the page: the page may be hidden.
  void show_viewers(std::string_view payload) {
    const auto count = viewers_in_payload(payload);
    if (!count) return;
    std::function<void(long long)> viewers;
    {
      std::lock_guard lock(mutex_);
      viewers = viewers_;
    }
    if (viewers) post_to_main_thread([viewers, n = *count] { viewers(n); });
  }

  std::shared_ptr<PageEventQueue> queue_;
  std::mutex mutex_;
  std::weak_ptr<EventPump> pump_;
  std::function<void()> reveal_;
  std::function<void(long long)> viewers_;
};

struct StartOptions {
  bool autostart = false;
  bool automation = false;
  std::vector<std::string> arguments;
  std::filesystem::path program;
};

class Shell {
 public:
  Shell(const AppContext& context, StartOptions options, std::unique_ptr<SingleInstanceGuard> guard)
      : context_(context), options_(std::move(options)), guard_(std::move(guard)) {}

  // Everything that needs GTK: window, bridge, tray. An error is a setup
  // failure.
  std::expected<void, std::string> start() {
    auto data = app_data_dir();
    if (!data) return std::unexpected("no application-data folder: " + data.error());
    handle_ = std::make_shared<ShellHandle>(std::make_shared<PageEventQueue>());
    wiring_ = std::make_unique<EngineWiring>(handle_);

    MainWindowOptions window_options{
        .automation = options_.automation,
        .development = PELLOX_PAGE_DEV_SERVER != 0,
        .gpu_disabled = gpu_disabled_by_arguments(),
        .data_dir = *data / "pellox_webview" / "data",
        .cache_dir = *data / "pellox_webview" / "cache",
    };
    window_ = std::make_unique<MainWindow>(
        context_, std::move(window_options),
        MainWindowHandlers{[this] { close_requested(); },
                           [this](std::vector<std::string> paths) { files_dropped(paths); }});
    pump_ = std::make_shared<EventPump>(handle_->queue_ptr(), window_->view());
    handle_->attach(
        pump_, [this] { reveal(); }, [this](long long n) { show_viewers(n); });

    bridge_ = std::make_unique<PageBridge>(
        window_->content_manager(),
        [this](PageCall call, const CommandReply& reply) {
          return wiring_->invoke(std::move(call), reply);
        },
        [this](const std::string& name, const CallArguments& args, ShellAnswer answer) {
          run_shell_operation(name, args, std::move(answer));
        });
#if PELLOX_TEST_HOOKS
    if (options_.automation) start_automation();
#endif

    if (auto tray = setup_tray(); !tray) return tray;
    if (remove_app_file(kCleanEndFileName)) forget_last_runs_log(window_->content_manager());
    window_->load_page();
    // A start from the autostart entry shows no window where the tray icon
    // can bring it back; without a tray host it starts minimised instead,
    // as closing leaves it.
    if (options_.autostart && Tray::host_present()) return {};
    if (options_.autostart) window_->minimise();
    gtk_widget_show(GTK_WIDGET(window_->window()));
    return {};
  }

  // Called on the main thread for a second copy's start.
  void second_copy_started() { reveal(); }

  int exit_code() const { return exit_code_; }

 private:
  std::expected<void, std::string> setup_tray() {
    std::filesystem::path icon;
    if (auto written = write_app_file(
            kTrayIconFile,
            std::string_view(reinterpret_cast<const char*>(context_.large_icon_png.data()),
                             context_.large_icon_png.size()))) {
      icon = *written;
    }
    auto tray = Tray::create(icon, [this](std::string_view id) { tray_entry(id); });
    if (!tray) return std::unexpected(tray.error());
    tray_ = std::move(*tray);
    return {};
  }

  void tray_entry(std::string_view id) {
    if (id == "show") {
      reveal();
    } else if (id == "hide") {
      window_->hide();
    } else if (id == "quit") {
      mark_clean_end();
      quit(0);
    }
  }

  void reveal() { window_->reveal(window_->server_time()); }

  void show_viewers(long long viewers) {
    gtk_window_set_title(window_->window(),
                         viewers_title(config::kMainWindowTitle, viewers).c_str());
    if (tray_) tray_->show_viewers(viewers);
  }

  void close_requested() {
    // With no tray host the icon is invisible: a hidden window could never
    // come back, so it only goes down to the task bar.
    if (tray_ && tray_->connected()) {
      window_->hide();
    } else {
      window_->minimise();
    }
  }

  void files_dropped(const std::vector<std::string>& paths) {
    (void)handle_->emit(
        kDropEvent, Json{{"paths", paths}}.dump(-1, ' ', false, Json::error_handler_t::replace));
  }

  void quit(int code) {
    exit_code_ = code;
    gtk_main_quit();
  }

  void restart() {
    // The new copy must be able to claim the guard.
    guard_.reset();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(options_.program.c_str()));
    for (std::size_t i = 1; i < options_.arguments.size(); ++i) {
      if (options_.arguments[i] == kAutostartSwitch) continue;
      argv.push_back(options_.arguments[i].data());
    }
    argv.push_back(nullptr);
    // The sockets and files of this run must not live on in the next one:
    // its listeners could not bind the ports this run still holds.
    (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // The path resolved at start-up: after an update /proc/self/exe still
    // names the replaced file.
    ::execv(options_.program.c_str(), argv.data());
    panic("restart failed: cannot execute " + options_.program.string());
  }

  void run_shell_operation(const std::string& name, const CallArguments& args, ShellAnswer answer);
  void window_operation(const std::string& name, ShellAnswer answer);
  void updater_operation(const std::string& name, ShellAnswer answer);
  void open_url(const std::string& name, const CallArguments& args, ShellAnswer answer);
  void reveal_item(const std::string& name, const CallArguments& args, ShellAnswer answer);
#if PELLOX_TEST_HOOKS
  void start_automation();
  void automation_request(const Json& request, WebKitScriptMessageReply* reply, JSCValue* message);
#endif

  const AppContext& context_;
  StartOptions options_;
  std::unique_ptr<SingleInstanceGuard> guard_;
  std::shared_ptr<ShellHandle> handle_;
  std::unique_ptr<EngineWiring> wiring_;
  std::unique_ptr<MainWindow> window_;
  std::shared_ptr<EventPump> pump_;
  std::unique_ptr<PageBridge> bridge_;
  std::unique_ptr<Tray> tray_;
  int exit_code_ = 0;
};

std::string update_offer_json(const std::optional<UpdateOffer>& offer) {
  if (!offer) return "null";
  Json json{{"version", offer->version}};
  json["notes"] = offer->notes ? Json(*offer->notes) : Json(nullptr);
  json["pub_date"] = offer->pub_date ? Json(*offer->pub_date) : Json(nullptr);
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool inside_folder(const std::filesystem::path& path, const std::filesystem::path& folder) {
  std::error_code error;
  const auto real = std::filesystem::weakly_canonical(path, error);
  if (error) return false;
  const auto root = std::filesystem::weakly_canonical(folder, error);
  if (error) return false;
  const auto relative = real.lexically_relative(root);
  return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

// Opens the folder that holds `file`; the file itself is never opened.
void open_parent_folder(const std::filesystem::path& file, const ShellAnswer& answer) {
  gchar* uri = g_filename_to_uri(file.parent_path().c_str(), nullptr, nullptr);
  GError* error = nullptr;
  const bool opened = uri != nullptr && g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (!opened) {
    std::string text = error ? error->message : "cannot name the folder of " + file.string();
    if (error) g_error_free(error);
    return answer(std::unexpected(std::move(text)));
  }
  answer("null");
}

// Shows `file` selected in its folder through the desktop's file manager
// (org.freedesktop.FileManager1 on the session bus); where none answers, the
// folder opens. Answers once the file manager took the request or the folder
// was opened.
void reveal_in_folder(const std::filesystem::path& file, ShellAnswer answer) {
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (uri == nullptr || bus == nullptr) {
    g_free(uri);
    if (bus != nullptr) g_object_unref(bus);
    return open_parent_folder(file, answer);
  }
  const gchar* uris[] = {uri, nullptr};
  struct Pending {
    std::filesystem::path file;
    ShellAnswer answer;
  };
  auto* pending = new Pending{file, std::move(answer)};
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        guarded("reveal in folder", [&] {
          if (reply != nullptr) {
            g_variant_unref(reply);
            pending->answer("null");
          } else {
            g_error_free(error);
            open_parent_folder(pending->file, pending->answer);
          }
        });
      },
      pending);
  g_free(uri);
  g_object_unref(bus);
}

void Shell::run_shell_operation(const std::string& name, const CallArguments& args,
                                ShellAnswer answer) {
  if (name == "shell:event.listen" || name == "shell:event.unlisten") {
    answer("null");
  } else if (name.starts_with("shell:window.")) {
    window_operation(name, std::move(answer));
  } else if (name == "shell:updater.check" || name == "shell:updater.download_and_install") {
    updater_operation(name, std::move(answer));
  } else if (name == "shell:process.restart") {
    mark_clean_end();
    restart();
  } else if (name == "shell:opener.open_url") {
    open_url(name, args, std::move(answer));
  } else if (name == "shell:opener.reveal_item_in_dir") {
    reveal_item(name, args, std::move(answer));
  } else {
    answer(std::unexpected(config::operation_refused(name)));
  }
}

void Shell::window_operation(const std::string& name, ShellAnswer answer) {
  GtkWindow* window = window_->window();
  if (name == "shell:window.maximize") {
    gtk_window_maximize(window);
    answer("null");
  } else if (name == "shell:window.is_maximized") {
    answer(gtk_window_is_maximized(window) ? "true" : "false");
  } else if (name == "shell:window.inner_size") {
    GtkWidget* view = GTK_WIDGET(window_->view());
    const int scale = gtk_widget_get_scale_factor(view);
    answer(Json{{"width", gtk_widget_get_allocated_width(view) * scale},
                {"height", gtk_widget_get_allocated_height(view) * scale}}
               .dump());
  } else if (name == "shell:window.title") {
    const char* title = gtk_window_get_title(window);
    answer(Json(title ? title : "").dump());
  } else {
    answer(std::unexpected(config::operation_refused(name)));
  }
}

// Both talk to the update feed, so they run off the main thread and answer
// back on it.
void Shell::updater_operation(const std::string& name, ShellAnswer answer) {
  if (name == "shell:updater.check") {
    wiring_->run_in_background([this, answer = std::move(answer)] {
      auto offer = wiring_->check_for_update();
      post_to_main_thread([answer, offer = std::move(offer)] {
        if (offer) {
          answer(update_offer_json(*offer));
        } else {
          answer(std::unexpected(offer.error()));
        }
      });
    });
    return;
  }
  wiring_->run_in_background([this, answer = std::move(answer)] {
    // The page says "Installing…" from the moment the package is in.
    auto installed =
        wiring_->download_and_install(options_.program, [this](const DownloadProgress& progress) {
          if (progress.event == DownloadEvent::Finished) {
            (void)handle_->emit(kUpdateProgressEvent, R"({"event":"Finished"})");
          }
        });
    post_to_main_thread([answer, installed = std::move(installed)] {
      if (installed) {
        answer("null");
      } else {
        answer(std::unexpected(installed.error()));
      }
    });
  });
}

// A text argument of a shell operation.
std::expected<std::string, std::string> text_arg(const std::string& name, const CallArguments& args,
                                                 std::string_view key) {
  auto value = decode_arg(name, args, ArgSpec{key, ArgKind::Text});
  if (!value) return std::unexpected(value.error());
  return std::get<std::string>(*value);
}

void Shell::open_url(const std::string& name, const CallArguments& args, ShellAnswer answer) {
  auto url = text_arg(name, args, "url");
  if (!url) return answer(std::unexpected(url.error()));
  if (!config::url_in_open_scope(*url)) {
    return answer(std::unexpected(config::operation_refused(name)));
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &error)) {
    std::string text = error->message;
    g_error_free(error);
    return answer(std::unexpected(std::move(text)));
  }
  answer("null");
}

// Only files inside the received folder: the path comes from the page.
void Shell::reveal_item(const std::string& name, const CallArguments& args, ShellAnswer answer) {
  auto path = text_arg(name, args, "path");
  if (!path) return answer(std::unexpected(path.error()));
  auto received = received_dir();
  if (!received || !inside_folder(*path, *received)) {
    return answer(std::unexpected(config::operation_refused(name)));
  }
  std::error_code error;
  const auto real = std::filesystem::weakly_canonical(*path, error);
  if (error) return answer(std::unexpected(config::operation_refused(name)));
  reveal_in_folder(real, std::move(answer));
}

#if PELLOX_TEST_HOOKS
// WebDriver drives the program only when it was started with the automation
// switch: then the web context allows automation and the test-only handler
// "pelloxTest" lets a test reach the shell's inner steps.
void Shell::start_automation() {
  g_signal_connect(
      window_->web_context(), "automation-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, std::string(config::kProductName).c_str());
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) {
                           return static_cast<Shell*>(data)->window_->view();
                         }),
                         data);
      }),
      this);
  WebKitUserContentManager* content = window_->content_manager();
  g_signal_connect(content, "script-message-with-reply-received::pelloxTest",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                     auto* self = static_cast<Shell*>(data);
                     gchar* text = jsc_value_to_json(message, 0);
                     const Json request = Json::parse(text ? text : "null", nullptr, false);
                     g_free(text);
                     guarded("test hook",
                             [&] { self->automation_request(request, reply, message); });
                     return TRUE;
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "pelloxTest",
                                                                         nullptr);
}

// Test-only requests: {op: "emit", events: [{name, payload}], repeat, pad}
// pushes events from a runtime thread as the engine would (payloads padded
// with `pad` bytes of "A" in "data_base64", "seq" set to the repetition);
// {op: "throw", message} throws on the main thread; {op: "tray", id} picks a
// tray entry; {op: "update-feed", endpoint, pubkey, ca_file} points the
// updater at a test's feed, signed by a test's key.
void Shell::automation_request(const Json& request, WebKitScriptMessageReply* reply,
                               JSCValue* message) {
  JSCContext* js = jsc_value_get_context(message);
  auto answer_json = [js](WebKitScriptMessageReply* to, const Json& value) {
    JSCValue* result = jsc_value_new_string(js, value.dump().c_str());
    webkit_script_message_reply_return_value(to, result);
    g_object_unref(result);
  };
  const std::string op = request.value("op", "");
  if (op == "emit") {
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    wiring_->run_in_background([this, request, reply, js, answer_json] {
      const auto repeat = request.value("repeat", 1);
      const auto pad = request.value("pad", std::size_t{0});
      const std::string padding(pad, 'A');
      for (int i = 0; i < repeat; ++i) {
        for (const Json& event : request.at("events")) {
          Json payload = event.at("payload");
          if (payload.is_object()) {
            payload["seq"] = i;
            if (pad > 0) payload["data_base64"] = padding;
          }
          (void)handle_->emit(event.at("name").get<std::string>(), payload.dump());
        }
      }
      post_to_main_thread([this, reply, js, answer_json] {
        answer_json(reply, Json{{"peak_bytes", handle_->queue_ptr()->peak_bytes()},
                                {"bound", handle_->queue_ptr()->byte_bound()}});
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
      });
    });
  } else if (op == "throw") {
    throw std::runtime_error(request.value("message", "test throw"));
  } else if (op == "tray") {
    tray_entry(request.value("id", ""));
    answer_json(reply, nullptr);
  } else if (op == "update-feed") {
    UpdaterConfig feed = built_in_updater_config();
    feed.endpoint = request.value("endpoint", "");
    feed.pubkey_base64 = request.value("pubkey", "");
    feed.ca_file = request.value("ca_file", "");
    wiring_->use_update_feed(std::move(feed));
    answer_json(reply, nullptr);
  } else {
    webkit_script_message_reply_return_error_message(reply, "unknown test request");
  }
}
#endif

}  // namespace

int run(int argc, char** argv) {
  const std::span<char* const> arguments(argv, static_cast<std::size_t>(argc));
  if (auto prepared = prepare_browser_arguments(); !prepared) {
    panic("cannot set " + std::string(kBrowserArgumentsVariable) + ": " + prepared.error());
  }
  install_panic_hook();
  // Before any thread opens a display.
  init_x11();

  StartOptions options;
  options.autostart = is_autostart_start(std::span<const char* const>(argv, argc));
#if PELLOX_TEST_HOOKS
  options.automation = has_argument(arguments, kAutomationSwitch);
#else
  // The hooks that this switch opens could end the program and choose the
  // key that installs code: the program as it ships has none.
  if (has_argument(arguments, kAutomationSwitch)) {
    ConsoleLogger{}.error(kAutomationRefused);
    return kRefusedSwitchExitCode;
  }
#endif
  for (char* argument : arguments) options.arguments.emplace_back(argument ? argument : "");
  // Resolved now: once an update has replaced the file, the running image's
  // link names the old one.
  auto program = current_program_path();
  options.program = program ? *program : std::filesystem::path(argv[0]);

  auto context = build_app_context_on_context_thread();
  if (!context) {
    if (context.error().thread_not_created) panic(context.error().message);
    ConsoleLogger{}.error("[Pellox] the generated application context panicked during creation: " +
                          context.error().message);
    return kPanicExitCode;
  }

  // Before any window or tray: a second copy hands over and ends here.
  std::shared_ptr<Shell*> running = std::make_shared<Shell*>(nullptr);
  auto claim = claim_single_instance_for_start(std::span<const char* const>(argv, argc),
                                               [running](InstanceHandOver) {
                                                 post_to_main_thread([running] {
                                                   if (*running != nullptr)
                                                     (*running)->second_copy_started();
                                                 });
                                               });
  if (!claim) panic("error while running application: " + claim.error());
  if (claim->handed_over()) return 0;

  if (!gtk_init_check(&argc, &argv)) {
    panic("error while running application: cannot open the display");
  }
  Shell shell(*context, std::move(options), std::move(claim->guard));
  if (auto started = shell.start(); !started) {
    panic("error while setting up application: " + started.error());
  }
  *running = &shell;
  gtk_main();
  *running = nullptr;
  return shell.exit_code();
}

}  // namespace pellox
