/*
 * Builds a private desktop for one copy of the program and drives its page through WebDriver.
 * start() lays out the folders, then brings up the X server, session bus, window manager and
 * driver, which find each other through one shared environment; the destructor stops them in the
 * opposite order. Every page helper ends in a script sent to the driver, and the waiting ones
 * repeat theirs through wait_for() until it answers something truthy. Work that opens X
 * connections from the test itself first moves the thread into the installation's network
 * namespace.
 */
#include "support/whole_program/installation.h"

#include "support/whole_program/network_pair.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <cstdlib>

#include <fstream>
#include <thread>

namespace pellox::test {
namespace {

using namespace std::chrono_literals;

// Follows JavaScript's idea of truth for what a script returns: arrays and objects count as true
// even when empty, and so does the string "0".
bool truthy(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) return !value.get<std::string>().empty();
  return true;
}

// The last argument is WebDriver's callback for asynchronous scripts. A rejected promise also goes
// through it, as {err: ...}, so that call() gets the error text at once instead of waiting for a
// script timeout.
const char* const kBridgeCall = R"JS(
const done = arguments[arguments.length - 1];
const [cmd, args] = arguments;
window.webkit.messageHandlers.pellox.postMessage({cmd, args: JSON.stringify(args)})
  .then((v) => done({ok: v}), (e) => done({err: String(e && e.message)}));
)JS";

// Answers false until an enabled match exists, which makes wait_for() try again, and true right
// after the click, which ends the polling so that the button is pressed once. The match is exact
// after trimming: "Allow" does not find "Allow all".
const char* const kClick = R"JS(
const label = arguments[0];
const candidates = [...document.querySelectorAll('button, [role=button], .device-row')];
// The words on a button first; a title only where no button says it.
const el = candidates.find((e) => !e.disabled && e.innerText.trim() === label) ||
    candidates.find((e) => !e.disabled && e.title === label);
if (!el) return false;
el.click();
return true;
)JS";

// React reads the value through its own tracker: set it as the browser does
// and tell it with an input event.
const char* const kType = R"JS(
const [placeholder, text] = arguments;
const el = [...document.querySelectorAll('input')].find((e) => e.placeholder === placeholder);
if (!el || el.disabled) return false;
const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
el.focus();
setter.call(el, text);
el.dispatchEvent(new Event('input', {bubbles: true}));
el.blur();
return true;
)JS";

}  // namespace

// Each early return destroys the half-built object, so the destructor has to cope with every stage
// reached here, from an empty root_ onwards.
std::expected<std::unique_ptr<Installation>, std::string> Installation::start(
    const InstallationOptions& options) {
  std::unique_ptr<Installation> self(new Installation());
  self->options_ = options;
  // mkdtemp writes the real name over the six X characters in place, so the string must be
  // writable and holds the created path afterwards.
  std::string pattern =
      (std::filesystem::temp_directory_path() / ("pellox-e2e-" + options.label + "-XXXXXX"))
          .string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected("mkdtemp failed");
  self->root_ = pattern;
  const auto& root = self->root_;
  for (const char* folder : {"appdata/Pellox", "home", "data", "config", "runtime", "bin"}) {
    std::filesystem::create_directories(root / folder);
  }
  ::chmod((root / "runtime").c_str(), 0700);
  // The destructor recognises this installation's processes by this path, so it must belong to
  // this installation alone.
  self->program_ = root / "bin" / "pellox";
  // Without its debugging sections the copy is a twentieth of the size: the
  // update case serves and installs it whole.
  if (auto copied = run_command(
          {"strip", "--strip-debug", "-o", self->program_.string(), options.program.string()});
      !copied) {
    return std::unexpected("cannot copy the program: " + copied.error());
  }
  if (!options.settings_json.empty()) {
    // The temporary stream closes at the end of the statement, so the settings are complete on
    // disk before open_page() starts the program.
    std::ofstream(self->app_data() / "pellox_settings.json") << options.settings_json;
  }

  // Holds until start() returns, so all that is started below begins in the namespace. Being
  // declared after self, it ends first: when a start fails, the thread is home again before self
  // is torn down.
  InNamespace inside(options.namespace_path);
  if (!inside.entered()) return std::unexpected("cannot enter " + options.namespace_path);
  auto xvfb = XvfbServer::start({.width = options.width, .height = options.height});
  if (!xvfb) return std::unexpected("Xvfb: " + xvfb.error());
  self->xvfb_ = std::move(*xvfb);
  if (!options.monitors.empty()) {
    if (auto set = self->xvfb_->set_monitors(options.monitors); !set) {
      return std::unexpected("monitors: " + set.error());
    }
  }

  Launch launch;
  launch.prefix = options.namespace_prefix;
  // The bus address is chosen here rather than read back from the bus, so the one environment can
  // already name it before the bus runs.
  const auto bus_socket = root / "bus";
  launch.env = {
      {"DISPLAY", self->display()},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus_socket.string()},
      {"APPDATA", (root / "appdata").string()},
      {"HOME", (root / "home").string()},
      {"XDG_DATA_HOME", (root / "data").string()},
      {"XDG_CONFIG_HOME", (root / "config").string()},
      {"XDG_RUNTIME_DIR", (root / "runtime").string()},
      {"GDK_BACKEND", "x11"},
      {"NO_AT_BRIDGE", "1"},
      // Software drawing only: Xvfb has no GPU.
      {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
  };
  self->launch_ = launch;
  auto bus = start_session_bus_at(bus_socket, launch);
  if (!bus) return std::unexpected("session bus: " + bus.error());
  self->bus_ = std::move(*bus);
  auto wm = start_window_manager(launch);
  if (!wm) return std::unexpected("window manager: " + wm.error());
  self->wm_ = std::move(*wm);
  auto driver = WebDriver::start(self->log(), launch, options.namespace_path);
  if (!driver) return std::unexpected("WebDriver: " + driver.error());
  self->driver_ = std::move(*driver);
  if (auto opened = self->open_page(); !opened) return std::unexpected(opened.error());
  return self;
}

// Stops the clients before the servers they use: the driver and any stray program first, then the
// window manager, the bus and the X server. The folder goes last, when its users have ended.
Installation::~Installation() {
  driver_.reset();
  // A program that restarted itself after an update is no longer the driver's child.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    // Entries without a readable exe link, among them processes that end during the scan, set the
    // error and are passed over.
    std::error_code error;
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
    // An empty program_ is a prefix of every path, so without that check a start that failed at
    // mkdtemp would kill unrelated processes. A prefix is compared, not the whole path, because
    // Linux adds " (deleted)" to the link once the running file has been replaced, as an update
    // does.
    if (!error && !program_.empty() && exe.string().starts_with(program_.string())) {
      ::kill(std::stoi(entry.path().filename().string()), SIGKILL);
    }
  }
  wm_.reset();
  bus_.reset();
  xvfb_.reset();
  // Any value of the variable keeps the folder, even an empty one.
  if (!root_.empty() && std::getenv("PELLOX_E2E_KEEP") == nullptr) {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
}

// A socket stays in the namespace where it was opened, so the probe can be used after the guard
// has moved the thread back.
std::expected<std::unique_ptr<ScreenProbe>, std::string> Installation::open_screen() {
  InNamespace inside(options_.namespace_path);
  return ScreenProbe::open(display());
}

std::expected<void, std::string> Installation::drop_files(
    const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> uris;
  for (const auto& path : paths) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri == nullptr) return std::unexpected("no URI for " + path.string());
    uris.emplace_back(uri);
    g_free(uri);
  }
  InNamespace inside(options_.namespace_path);
  return drop_uris("pellox", uris, display());
}

bool Installation::window_shown(std::chrono::milliseconds timeout) {
  InNamespace inside(options_.namespace_path);
  return wait_for_window(
             "pellox", [](auto s) { return s.viewable; }, timeout, display())
      .viewable;
}

// Ends the previous session before asking for a new one. On the first call there is none, so that
// result is ignored.
std::expected<void, std::string> Installation::open_page() {
  (void)driver_->delete_session();
  if (auto started = driver_->new_session(program_.string(), {"--automation"}); !started) {
    return std::unexpected("new session: " + started.error());
  }
  // A complete document can still be blank, so this also waits for the page's event function and
  // for some visible text.
  auto ready = wait_for(
      "return document.readyState === 'complete' && typeof window.__pelloxEvent === 'function' "
      "&& document.body.innerText.length > 0;",
      30s);
  if (!ready) return std::unexpected("the page did not load: " + ready.error());
  return {};
}

std::expected<Json, std::string> Installation::run(const std::string& script, const Json& args) {
  return driver_->execute(script, args);
}

// Runs the script at least once, even with a zero timeout, and treats a failed run as "not yet",
// so a script may throw while the page loads. A script that acts on the page must answer something
// truthy once it has acted, or it acts again 50 ms later. The deadline is checked between runs
// only, so a slow answer can overrun it.
std::expected<Json, std::string> Installation::wait_for(const std::string& script,
                                                        std::chrono::milliseconds timeout,
                                                        const Json& args) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  std::string last = "nothing";
  do {
    auto answer = run(script, args);
    if (answer && truthy(*answer)) return *answer;
    last = answer ? answer->dump() : answer.error();
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < end);
  return std::unexpected("timed out; last answer " + last);
}

std::expected<Json, std::string> Installation::call(const std::string& command, const Json& args) {
  // A null args, the default, is sent as an empty object, so the bridge gets the text "{}" and not
  // "null".
  auto answer = driver_->execute_async(
      kBridgeCall, Json::array({command, args.is_null() ? Json::object() : args}));
  if (!answer) return std::unexpected(answer.error());
  if (answer->contains("err")) return std::unexpected((*answer)["err"].get<std::string>());
  // The answer is itself JSON text. Parsing does not throw: malformed text gives a discarded
  // value, which callers can tell by is_discarded(). A missing "ok" reads as JSON null.
  return Json::parse(answer->value("ok", "null"), nullptr, false);
}

// Answers "" when the script fails, so that the error messages below can include it without a
// check of their own.
std::string Installation::text() {
  auto answer = run("return document.body.innerText;");
  return answer && answer->is_string() ? answer->get<std::string>() : "";
}

// The text travels as a script argument, so quotes in it need no escaping. innerText is the text
// as rendered: hidden parts are left out and CSS upper-casing applies.
std::expected<void, std::string> Installation::wait_for_text(const std::string& text,
                                                             std::chrono::milliseconds timeout) {
  auto found = wait_for("return document.body.innerText.includes(arguments[0]);", timeout,
                        Json::array({text}));
  // The parameter hides the method of the same name, hence this->.
  if (!found)
    return std::unexpected("\"" + text + "\" not shown; the page shows:\n" + this->text());
  return {};
}

// Keeps the list in the page itself, so a new page needs a new call. Calling again empties the
// list and replaces the old observer. It reads textContent, which includes hidden text, and skips
// a text equal to the one before.
std::expected<void, std::string> Installation::record_texts() {
  auto recorded = run(R"JS(
    window.__e2eTexts = [];
    const grab = () => {
      const text = document.body.textContent;
      if (window.__e2eTexts.at(-1) !== text) window.__e2eTexts.push(text);
    };
    grab();
    if (window.__e2eObserver) window.__e2eObserver.disconnect();
    window.__e2eObserver = new MutationObserver(grab);
    window.__e2eObserver.observe(document.body, {subtree: true, childList: true, characterData: true});
    return true;
  )JS");
  if (!recorded) return std::unexpected(recorded.error());
  return {};
}

// Needs record_texts() on the same page first: without its list the script throws on each poll
// until the timeout.
std::expected<void, std::string> Installation::seen(const std::string& text,
                                                    std::chrono::milliseconds timeout) {
  auto found = wait_for("return window.__e2eTexts.some((t) => t.includes(arguments[0]));", timeout,
                        Json::array({text}));
  if (!found)
    return std::unexpected("\"" + text + "\" never shown; the page shows:\n" + this->text());
  return {};
}

// Success means that the click was sent, not that the page has reacted; wait for its effect
// separately.
std::expected<void, std::string> Installation::click(const std::string& label,
                                                     std::chrono::milliseconds timeout) {
  auto clicked = wait_for(kClick, timeout, Json::array({label}));
  if (!clicked) return std::unexpected("no button \"" + label + "\"; the page shows:\n" + text());
  return {};
}

// Replaces what the field holds instead of adding to it: typing "34" over "12" leaves "34".
std::expected<void, std::string> Installation::type(const std::string& placeholder,
                                                    const std::string& text) {
  // A field stays disabled while a failed connection's error shows.
  auto typed = wait_for(kType, 20s, Json::array({placeholder, text}));
  if (!typed) {
    return std::unexpected("no field \"" + placeholder + "\" to type in; the page shows:\n" +
                           this->text());
  }
  return {};
}

}  // namespace pellox::test
