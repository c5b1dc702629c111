// The page in the real web engine: the desktop program under Xvfb, driven
// through WebKitWebDriver, against real peers in the same process: a scripted
// viewer at the program's background host, an engine hosting a second Xvfb,
// the directory fake over HTTPS and the relay fake. One program start serves
// the cases in order (one restart among them); the binary runs in a network
// namespace of its own, so the background host has port 7878 to itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "app/engine.h"
#include "app/hosting_commands.h"
#include "app/monitor_commands.h"
#include "app/transfer_commands.h"
#include "engine/transport/consent.h"
#include "fakes/directory_fake.h"
#include "fakes/recording_app_handle.h"
#include "fakes/relay_fake.h"
#include "fakes/scripted_viewer.h"
#include "support/test_engine.h"
#include "support/user_dirs_sandbox.h"
#include "support/xvfb_server.h"
#include "x11/page/file_manager_fake.h"
#include "x11/shell/desktop_harness.h"

// Xlib's macros clash with gtest's names: included last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace pellox::test {
namespace {

using namespace std::chrono_literals;
using pellox::testing::UserDirsSandbox;

const std::string kProgram = PELLOX_PROGRAM;
const std::string kTitle = "pellox";
constexpr int kHostWidth = 1024;
constexpr int kHostHeight = 768;
// The host screen's four quadrants; its two monitors are the left and right halves.
constexpr unsigned long kRed = 0xC81E1E, kGreen = 0x1EC81E, kBlue = 0x1E1EC8, kYellow = 0xDCC828,
                        kWhite = 0xFFFFFF;
const std::string kMemberId = "731555902";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The host's screen: a window over the whole of the second Xvfb painted in
// four colours, which records the pointer and keys that reach it.
class HostScreen {
 public:
  explicit HostScreen(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    if (display_ == nullptr) return;
    const int screen = DefaultScreen(display_);
    const Window root = RootWindow(display_, screen);
    const Pixmap pattern = XCreatePixmap(display_, root, kHostWidth, kHostHeight,
                                         static_cast<unsigned>(DefaultDepth(display_, screen)));
    GC gc = XCreateGC(display_, pattern, 0, nullptr);
    const int w = kHostWidth / 2, h = kHostHeight / 2;
    const unsigned long colours[] = {kRed, kGreen, kBlue, kYellow};
    for (int i = 0; i < 4; ++i) {
      XSetForeground(display_, gc, colours[i]);
      XFillRectangle(display_, pattern, gc, (i % 2) * w, (i / 2) * h, w, h);
    }
    XFreeGC(display_, gc);
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = pattern;
    attributes.override_redirect = True;
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask;
    window_ =
        XCreateWindow(display_, root, 0, 0, kHostWidth, kHostHeight, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWBackPixmap | CWOverrideRedirect | CWEventMask, &attributes);
    XFreePixmap(display_, pattern);
    XMapRaised(display_, window_);
    XSync(display_, False);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  ~HostScreen() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }

  void fill(int x, int y, int width, int height, unsigned long pixel) {
    GC gc = XCreateGC(display_, window_, 0, nullptr);
    XSetForeground(display_, gc, pixel);
    XFillRectangle(display_, window_, gc, x, y, width, height);
    XFreeGC(display_, gc);
    XSync(display_, False);
  }

  struct Press {
    int x = 0, y = 0;
    unsigned button = 0;
  };
  // What reached the window since the last look.
  void collect() {
    while (XPending(display_) > 0) {
      XEvent event{};
      XNextEvent(display_, &event);
      if (event.type == ButtonPress) {
        presses.push_back({event.xbutton.x, event.xbutton.y, event.xbutton.button});
      } else if (event.type == KeyPress) {
        char text[8] = {};
        KeySym sym = 0;
        XLookupString(&event.xkey, text, sizeof text, &sym, nullptr);
        keys.emplace_back(XKeysymToString(sym) ? XKeysymToString(sym) : "?");
      }
    }
  }
  std::pair<int, int> pointer() {
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &root_x, &root_y, &x, &y,
                  &mask);
    return {root_x, root_y};
  }

  std::vector<Press> presses;
  std::vector<std::string> keys;

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

// Everything around the program, once for the binary: private folders, a
// second Xvfb for the host engine, a session bus with a file manager on it,
// openbox, WebKitWebDriver, the directory fake and the relay fake.
class PageEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const auto runtime = sandbox()->root() / "runtime";
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    sandbox()->set("XDG_RUNTIME_DIR", runtime.string());
    sandbox()->set("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", std::nullopt);
    sandbox()->set("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
    program_display_ = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    auto host_x = XvfbServer::start({.width = kHostWidth, .height = kHostHeight});
    ASSERT_TRUE(host_x) << host_x.error();
    host_x_ = std::move(*host_x);
    auto bus = start_session_bus();
    ASSERT_TRUE(bus) << bus.error();
    bus_ = std::move(*bus);
    auto files = FileManagerFake::start();
    ASSERT_TRUE(files) << files.error();
    file_manager_ = std::move(*files);
    auto wm = start_window_manager();
    ASSERT_TRUE(wm) << wm.error();
    wm_ = std::move(*wm);
    auto driver = WebDriver::start(driver_log());
    ASSERT_TRUE(driver) << driver.error();
    driver_ = std::move(*driver);
    directory_ = std::make_unique<DirectoryFake>();
    relay_ = std::make_unique<RelayFake>(io_);
    io_thread_ = std::thread([this] {
      auto work = asio::make_work_guard(io_);
      io_.run();
    });
    // From here on this process's X clients (the host engine) use the host
    // screen; the program and the web driver keep the one they started on.
    host_x_->export_display();
  }
  void TearDown() override {
    host_.reset();
    engine_.reset();
    driver_.reset();
    io_.stop();
    if (io_thread_.joinable()) io_thread_.join();
    relay_.reset();
    directory_.reset();
    wm_.reset();
    file_manager_.reset();
    bus_.reset();
    host_x_.reset();
  }

  static UserDirsSandbox* sandbox();
  static std::filesystem::path driver_log() { return sandbox()->root() / "webdriver.log"; }
  WebDriver& driver() { return *driver_; }
  const std::string& program_display() const { return program_display_; }
  XvfbServer& host_x() { return *host_x_; }
  FileManagerFake& file_manager() { return *file_manager_; }
  DirectoryFake& directory() { return *directory_; }
  RelayFake& relay() { return *relay_; }

  // The host side, made at its first use and kept for the later cases.
  struct Host {
    std::mutex mutex;
    std::string password = "pin";
    bool ask = false;
    std::uint16_t port = 0;
    std::shared_ptr<RecordingAppHandle> app = std::make_shared<RecordingAppHandle>();
    std::unique_ptr<HostScreen> screen;
  };
  Host& host() {
    if (!host_) host_ = std::make_unique<Host>();
    return *host_;
  }
  Engine& engine() {
    if (!engine_) {
      Host& h = host();
      h.port = static_cast<std::uint16_t>(free_port());
      CommandParts parts;
      parts.hosting.listen_port = h.port;
      parts.hosting.unattended_password = [&h] {
        std::lock_guard lock(h.mutex);
        return h.password;
      };
      parts.hosting.ask_consent = [&h] {
        std::lock_guard lock(h.mutex);
        return h.ask;
      };
      parts.hosting.device_id = [] { return kMemberId; };
      engine_ = std::make_unique<Engine>(test_engine_options(std::move(parts)));
    }
    return *engine_;
  }

 private:
  std::string program_display_;
  std::unique_ptr<XvfbServer> host_x_;
  std::unique_ptr<ChildProcess> bus_;
  std::unique_ptr<FileManagerFake> file_manager_;
  std::unique_ptr<ChildProcess> wm_;
  std::unique_ptr<WebDriver> driver_;
  std::unique_ptr<DirectoryFake> directory_;
  asio::io_context io_;
  std::unique_ptr<RelayFake> relay_;
  std::thread io_thread_;
  std::unique_ptr<Host> host_;
  std::unique_ptr<Engine> engine_;
};

auto* const kSandbox = pellox::testing::register_user_dirs_sandbox();
// A maximised window is a full-HD one, as on the common desktop.
auto* const kXvfb = register_xvfb_environment({.width = 1920, .height = 1080});
auto* const kPage =
    static_cast<PageEnvironment*>(::testing::AddGlobalTestEnvironment(new PageEnvironment));

UserDirsSandbox* PageEnvironment::sandbox() { return kSandbox->sandbox.get(); }

WebDriver& driver() { return kPage->driver(); }

template <typename T>
T run_on_runtime(Engine& engine, asio::awaitable<T> task) {
  return asio::co_spawn(engine.executor(), std::move(task), asio::use_future).get();
}

Json js(const std::string& script, const Json& args = Json::array()) {
  auto answer = driver().execute(script, args);
  EXPECT_TRUE(answer) << answer.error();
  return answer ? *answer : Json();
}

// Polls `script` until it answers something truthy; answers the last value.
Json wait_for(const std::string& script, std::chrono::milliseconds limit = 20s,
              const Json& args = Json::array()) {
  Json value;
  wait_until(
      [&] {
        auto answer = driver().execute(script, args);
        value = answer ? *answer : Json();
        return !(value.is_null() || value == false || value == "" || value == 0);
      },
      limit);
  return value;
}

// A page call through the bridge, as the page makes it.
Json call(const std::string& command, const Json& args) {
  auto answer = driver().execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    window.webkit.messageHandlers.pellox.postMessage({cmd: arguments[0], args: JSON.stringify(arguments[1])})
      .then((v) => done({ok: JSON.parse(v)}), (e) => done({err: String(e && e.message)}));
  )JS",
                                       Json::array({command, args}));
  EXPECT_TRUE(answer) << answer.error();
  return answer ? *answer : Json();
}

// The element that `script` (an expression over `arguments`) picks, as
// WebDriver knows it; empty when there is none yet.
std::string pick(const std::string& script, const Json& args = Json::array()) {
  std::string element;
  wait_until(
      [&] {
        auto marked = driver().execute(
            "document.querySelectorAll('[data-test-pick]').forEach((e) => "
            "e.removeAttribute('data-test-pick'));"
            "const el = (" +
                script +
                "); if (!el) return false; el.setAttribute('data-test-pick', '1');"
                // WebKit's driver does not scroll the page to an element by itself.
                "el.scrollIntoView({block: 'center', inline: 'center'}); return true;",
            args);
        if (!marked || *marked != true) return false;
        auto found = driver().find("[data-test-pick]");
        if (found) element = *found;
        return found.has_value();
      },
      60s);  // a re-render between the mark and the find starts it again
  return element;
}

const char* const kButtonByText =
    "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0] "
    "&& !b.disabled)";
const char* const kInputByPlaceholder =
    "document.querySelector(`input[placeholder=\"${arguments[0]}\"]`)";

void click_button(const std::string& text) {
  const std::string button = pick(kButtonByText, Json::array({text}));
  ASSERT_FALSE(button.empty()) << "no button " << text;
  auto clicked = driver().click(button);
  ASSERT_TRUE(clicked) << clicked.error() << " clicking " << text << "; at its middle: "
                       << js("const r = document.querySelector('[data-test-pick]')"
                             ".getBoundingClientRect();"
                             "const at = document.elementFromPoint(r.x + r.width / 2, r.y + "
                             "r.height / 2);"
                             "return [r.x, r.y, r.width, r.height, at && at.outerHTML.slice(0, "
                             "300)];");
}

// Replaces the text of an input as a user does: select all, then type.
void type_into(const std::string& element, const std::string& text) {
  ASSERT_FALSE(element.empty());
  ASSERT_TRUE(driver().click(element));
  ASSERT_TRUE(driver().execute("document.querySelector('[data-test-pick]').select();"));
  // U+E003: backspace, clears the selection.
  auto typed = driver().send_keys(element, "\xEE\x80\x83" + text);
  ASSERT_TRUE(typed) << typed.error();
}

void start_program() {
  const Json options = {
      {"certificates",
       Json::array({{{"host", "127.0.0.1"},
                     {"certificateFile", kPage->directory().server_certificate_file()}}})}};
  auto started = driver().new_session(kProgram, {"--automation"}, options);
  ASSERT_TRUE(started) << started.error();
  const Json ready = wait_for(
      "return document.readyState === 'complete' && "
      "!!document.querySelector('[data-testid=own-id]')"
      " && location.href;");
  ASSERT_TRUE(ready.is_string()) << "the page did not load";
}

// The console lines the page wrote at the level "ERROR", from the program's output.
std::vector<std::string> console_errors() {
  std::vector<std::string> lines;
  std::istringstream log(read_file(PageEnvironment::driver_log()));
  for (std::string line; std::getline(log, line);) {
    // "{url}:{line}:{column}: CONSOLE {level} {message}"
    const auto at = line.find(" CONSOLE ");
    if (at != std::string::npos && line.compare(at + 9, 5, "ERROR") == 0) {
      lines.push_back(line);
    }
  }
  return lines;
}

// The program's last lines, for failure messages.
std::string log_tail() {
  const std::string log = read_file(PageEnvironment::driver_log());
  return log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
}

// Polls `script` until it answers `expected`; answers the last value.
Json wait_for_value(const std::string& script, const Json& expected,
                    std::chrono::milliseconds limit = 20s) {
  Json value;
  wait_until(
      [&] {
        auto answer = driver().execute(script);
        value = answer ? *answer : Json();
        return value == expected;
      },
      limit);
  return value;
}

// The colour at (x, y) of the remote screen's canvas, [r, g, b], and its size.
Json canvas_pixel(int x, int y) {
  return js(R"JS(
    const c = document.querySelector('canvas');
    if (!c || c.width < 2) return null;
    const p = c.getContext('2d').getImageData(arguments[0], arguments[1], 1, 1).data;
    return [p[0], p[1], p[2], c.width, c.height];
  )JS",
            Json::array({x, y}));
}

bool colour_near(const Json& pixel, unsigned long rgb) {
  if (!pixel.is_array() || pixel.size() < 3) return false;
  const int want[] = {static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                      static_cast<int>(rgb & 0xFF)};
  for (int i = 0; i < 3; ++i) {
    if (std::abs(pixel[i].get<int>() - want[i]) > 28) return false;
  }
  return true;
}

bool canvas_shows(int x, int y, unsigned long rgb, std::chrono::milliseconds limit = 15s) {
  return wait_until([&] { return colour_near(canvas_pixel(x, y), rgb); }, limit);
}

// --- cases, in order -------------------------------------------------------

TEST(PageInTheWebEngine, LoadsCleanlyAndShowsThisPcsAddress) {
  start_program();
  const Json id = call("get_pellox_id", Json::object());
  ASSERT_TRUE(id["ok"].is_string()) << id;
  EXPECT_EQ(wait_for("const t = document.querySelector('[data-testid=own-id]').textContent;"
                     "return t === arguments[0] && t;",
                     20s, Json::array({id["ok"]})),
            id["ok"]);
  // The background host runs, with the password the card shows.
  EXPECT_EQ(wait_for("return document.body.innerText.includes('Online — ready for connections');"),
            true);
  const Json password = call("get_unattended_password", Json::object());
  ASSERT_TRUE(password["ok"].is_string()) << password;
  EXPECT_EQ(password["ok"].get<std::string>().size(), 8u);
  EXPECT_EQ(js("return document.querySelector('[data-testid=address-password]').textContent;"),
            password["ok"]);
  EXPECT_EQ(js("return document.body.innerText.includes("
               "'Share your address + password to let someone control this PC.');"),
            true);
  EXPECT_EQ(console_errors(), std::vector<std::string>{});
}

TEST(PageInTheWebEngine, CopyPutsThePelloxIdOnTheXClipboard) {
  const std::string id = call("get_pellox_id", Json::object())["ok"];
  const std::string copy =
      pick("document.querySelector('[data-testid=own-id]').parentElement.querySelector('button')");
  ASSERT_FALSE(copy.empty());
  ASSERT_TRUE(driver().click(copy));
  EXPECT_EQ(
      wait_for("return document.querySelector('[data-test-pick]').textContent === '✓ Copied';"),
      true);
  const auto out = PageEnvironment::sandbox()->root() / "clipboard.txt";
  std::string pasted;
  wait_until([&] {
    std::filesystem::remove(out);
    auto xclip = ChildProcess::start(
        {"xclip", "-display", kPage->program_display(), "-selection", "clipboard", "-o"}, out);
    if (!xclip || (*xclip)->wait_for_exit(5s) != 0) return false;
    pasted = read_file(out);
    return pasted == id;
  });
  EXPECT_EQ(pasted, id);
}

TEST(PageInTheWebEngine, KeepsItsSettingsAcrossARestart) {
  // A relay on this machine is not taken from the stored settings: the check
  // needs another name (never reached: the namespace has no network).
  const std::string relay = "relay.restart-check.invalid:9000";
  const std::string directory = kPage->directory().base_url();
  click_button("Settings");
  // Scrolled, the settings pass under the sticky header, which is opaque
  // from the window's top edge: nothing shows through it or above it.
  ASSERT_TRUE(driver().execute("window.scrollTo(0, 600);"));
  EXPECT_EQ(wait_for_value(R"JS(
    const header = document.querySelector('header');
    const colour = getComputedStyle(header).backgroundColor;
    return window.scrollY > 0 && header.getBoundingClientRect().top === 0 &&
      colour.startsWith('rgb(');
  )JS",
                           true),
            true);
  ASSERT_TRUE(driver().execute("window.scrollTo(0, 0);"));
  type_into(pick(kInputByPlaceholder, Json::array({"relay-host:9000"})), relay);
  click_button("Directory");
  type_into(pick("[...document.querySelectorAll('label')].find((l) => "
                 "l.textContent.startsWith('Directory server')).querySelector('input')"),
            directory);
  // Saved once typed: the stored settings carry both.
  EXPECT_TRUE(wait_until([&] {
    const Json stored = call("get_settings", Json::object());
    const Json settings = Json::parse(stored.value("ok", "{}"), nullptr, false);
    return settings.is_object() && settings.value("relayAddr", "") == relay &&
           settings.value("directoryBaseUrl", "") == directory;
  }));
  ASSERT_TRUE(driver().execute("localStorage.setItem('pellox-restart-check', 'kept');"));

  (void)driver().execute_async(
      "const done = arguments[arguments.length - 1];"
      "window.webkit.messageHandlers.pelloxTest.postMessage({op: 'tray', id: 'quit'})"
      ".then(done, done);");
  (void)driver().delete_session();
  start_program();

  click_button("Settings");
  EXPECT_EQ(
      wait_for_value("const i = document.querySelector('input[placeholder=\"relay-host:9000\"]');"
                     "return i && i.value;",
                     relay),
      relay);
  EXPECT_EQ(js("return localStorage.getItem('pellox-restart-check');"), "kept");
  const Json stored = Json::parse(call("get_settings", Json::object()).value("ok", "{}"));
  EXPECT_EQ(stored.value("directoryBaseUrl", ""), directory);
}

TEST(PageInTheWebEngine, AsksBeforeAdmittingAViewerAndAllowAdmitsIt) {
  click_button("Home");
  ASSERT_EQ(call("get_ask_consent", Json::object()), Json({{"ok", true}}));
  ASSERT_EQ(wait_for("return document.body.innerText.includes('Online — ready for connections');"),
            true)
      << log_tail();
  const std::string password = call("get_unattended_password", Json::object())["ok"];
  auto viewer = ScriptedViewer::connect_secure({asio::ip::make_address("127.0.0.1"), 7878});
  ASSERT_TRUE(viewer) << viewer.error();
  ASSERT_TRUE(viewer->send(msg::Auth{.password = password}));

  const Json dialog =
      wait_for("const d = document.querySelector('[role=dialog]'); return d && d.innerText;");
  ASSERT_TRUE(dialog.is_string()) << "no consent modal";
  EXPECT_NE(dialog.get<std::string>().find("Allow connection?"), std::string::npos) << dialog;
  EXPECT_NE(dialog.get<std::string>().find("wants to connect to and control this device."),
            std::string::npos)
      << dialog;
  click_button("Allow");

  std::optional<TransportMessage> answer;
  for (int i = 0; i < 50 && !answer; ++i) {
    auto next = viewer->receive();
    ASSERT_TRUE(next) << next.error();
    if (std::holds_alternative<msg::AuthResult>(*next)) answer = *next;
  }
  ASSERT_TRUE(answer);
  EXPECT_TRUE(std::get<msg::AuthResult>(*answer).accepted);
  EXPECT_EQ(wait_for("return !document.querySelector('[role=dialog]');"), true);
  // Sharing in the background, the page, the window and the tray say that
  // someone is connected, for as long as they are.
  const std::string viewed = "\xF0\x9F\x91\x81 1 viewer connected";
  EXPECT_EQ(wait_for_value(
                "return document.querySelector('[data-testid=status-badge]').textContent;", viewed),
            viewed);
  EXPECT_TRUE(wait_until([] {
    return call("shell:window.title", Json::object()) ==
           Json({{"ok", "pellox \xE2\x80\x94 1 viewer connected"}});
  }));
  viewer->close();
  EXPECT_TRUE(wait_until([] {
    return call("shell:window.title", Json::object()) == Json({{"ok", "pellox"}});
  }));
  EXPECT_EQ(wait_for_value(
                "return document.querySelector('[data-testid=status-badge]').textContent;", "Idle"),
            "Idle");
}

const XvfbMonitor kLeft{"LEFT-1", 0, 0, kHostWidth / 2, kHostHeight, true};
const XvfbMonitor kRight{"RIGHT-2", kHostWidth / 2, 0, kHostWidth / 2, kHostHeight, false};

std::uint32_t monitor_id(const std::string& name) {
  auto monitors = get_monitors();
  EXPECT_TRUE(monitors) << monitors.error();
  if (!monitors) return 0;
  for (const MonitorInfo& monitor : *monitors) {
    if (monitor.name == name) return monitor.id;
  }
  ADD_FAILURE() << "no monitor " << name;
  return 0;
}

TEST(PageInTheWebEngine, ShowsTheHostScreenAndDrivesItsPointerAndKeys) {
  ASSERT_TRUE(kPage->host_x().set_monitors({kLeft, kRight}));
  auto& host = kPage->host();
  host.screen = std::make_unique<HostScreen>(kPage->host_x().display_name());
  ASSERT_TRUE(host.screen->open());
  Engine& engine = kPage->engine();
  auto endpoint = run_on_runtime(
      engine, start_streaming_session(engine, monitor_id(kLeft.name), 30, "", std::nullopt,
                                      host.app, engine.parts().hosting));
  ASSERT_TRUE(endpoint) << endpoint.error();

  click_button("Home");
  type_into(pick(kInputByPlaceholder, Json::array({"Enter Pellox ID or IP address"})),
            "127.0.0.1:" + std::to_string(host.port));
  type_into(pick(kInputByPlaceholder, Json::array({"Password (if set)"})), "pin");
  click_button("Connect →");

  // The left monitor, drawn whole: its two colours where the host has them.
  ASSERT_TRUE(canvas_shows(128, 192, kRed)) << canvas_pixel(128, 192);
  EXPECT_EQ(canvas_pixel(0, 0)[3], kHostWidth / 2);
  EXPECT_EQ(canvas_pixel(0, 0)[4], kHostHeight);
  EXPECT_TRUE(canvas_shows(128, 576, kBlue)) << canvas_pixel(128, 576);
  // A change of one region reaches that region and leaves the rest.
  host.screen->fill(300, 300, 100, 100, kWhite);
  EXPECT_TRUE(canvas_shows(350, 350, kWhite)) << canvas_pixel(350, 350);
  EXPECT_TRUE(colour_near(canvas_pixel(128, 192), kRed)) << canvas_pixel(128, 192);
  EXPECT_TRUE(colour_near(canvas_pixel(450, 500), kBlue)) << canvas_pixel(450, 500);

  // A click on the drawn screen lands on the same spot of the host's monitor:
  // a quarter across and half way down the part of the canvas in view.
  const Json box = js(R"JS(
    const c = document.querySelector('canvas');
    const r = c.getBoundingClientRect();
    const bottom = Math.min(r.bottom, window.innerHeight);
    return [r.left, r.top, r.width, r.height, Math.round(r.left + r.width / 4),
            Math.round((r.top + bottom) / 2), c.width, c.height];
  )JS");
  ASSERT_TRUE(box.is_array()) << box;
  const double left = box[0], top = box[1], width = box[2], height = box[3];
  const int x = box[4], y = box[5];
  auto clicked = driver().perform(
      Json::array({{{"type", "pointer"},
                    {"id", "mouse"},
                    {"parameters", {{"pointerType", "mouse"}}},
                    {"actions", Json::array({{{"type", "pointerMove"},
                                              {"duration", 0},
                                              {"origin", "viewport"},
                                              {"x", x},
                                              {"y", y}},
                                             {{"type", "pointerDown"}, {"button", 0}},
                                             {{"type", "pointerUp"}, {"button", 0}}})}}}));
  ASSERT_TRUE(clicked) << clicked.error();
  ASSERT_TRUE(wait_until([&] {
    host.screen->collect();
    return !host.screen->presses.empty();
  })) << "no button press reached the host";
  EXPECT_EQ(host.screen->presses[0].button, 1u);
  EXPECT_NEAR(host.screen->presses[0].x, (x - left) * box[6].get<double>() / width, 3) << box;
  EXPECT_NEAR(host.screen->presses[0].y, (y - top) * box[7].get<double>() / height, 3) << box;
  auto typed = driver().perform(Json::array({{{"type", "key"},
                                              {"id", "keyboard"},
                                              {"actions", Json::array({
                                                              {{"type", "keyDown"}, {"value", "q"}},
                                                              {{"type", "keyUp"}, {"value", "q"}},
                                                          })}}}));
  ASSERT_TRUE(typed) << typed.error();
  EXPECT_TRUE(wait_until([&] {
    host.screen->collect();
    return !host.screen->keys.empty();
  })) << "no key reached the host";
  EXPECT_EQ(host.screen->keys, std::vector<std::string>{"q"});
  // With the file panel open, every control of the menu bar is still the
  // element under its own middle: neither the panel nor the menu button
  // covers any.
  click_button("\xF0\x9F\x93\x81 Files");
  ASSERT_EQ(wait_for("return !!document.querySelector('[data-testid=file-transfer-panel]');"),
            true);
  std::this_thread::sleep_for(400ms);  // the bar slides in over 240 ms
  const Json covered = js(R"JS(
    const bar = document.querySelector('[data-testid=session-menu-bar]');
    return [...bar.querySelectorAll('button')].filter((b) => {
      const r = b.getBoundingClientRect();
      const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return !(at && b.contains(at));
    }).map((b) => b.textContent);
  )JS");
  EXPECT_EQ(covered, Json::array()) << "covered controls of the menu bar";
  EXPECT_EQ(js("const p = document.querySelector('[data-testid=file-transfer-panel]')"
               ".getBoundingClientRect();"
               "const b = document.querySelector('[data-testid=session-menu-bar]')"
               ".getBoundingClientRect();"
               "return p.top >= b.bottom;"),
            true);
  click_button("\xF0\x9F\x93\x81 Files");
  // Whether the window manager shows the real window fullscreen, once it is as wanted.
  const auto window_fullscreen = [](bool wanted) {
    return wait_for_window(
               kTitle, [wanted](auto state) { return state.fullscreen == wanted; }, 30s,
               kPage->program_display())
        .fullscreen;
  };
  // Brings the closed bar back through the menu button, as a person does.
  const auto reopen_menu = [] {
    const std::string menu = pick("document.querySelector('button[title=\"Show controls\"]')");
    ASSERT_FALSE(menu.empty()) << "no menu button while the bar is closed";
    EXPECT_EQ(js("const b = document.querySelector('[data-test-pick]');"
                 "return b.getBoundingClientRect().top === parseFloat(b.style.top);"),
              true);
    const Json near =
        js("const r = document.querySelector('[data-test-pick]').getBoundingClientRect();"
           "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
    auto hovered =
        driver().perform(Json::array({{{"type", "pointer"},
                                       {"id", "mouse"},
                                       {"parameters", {{"pointerType", "mouse"}}},
                                       {"actions", Json::array({{{"type", "pointerMove"},
                                                                 {"duration", 0},
                                                                 {"origin", "viewport"},
                                                                 {"x", near[0]},
                                                                 {"y", near[1].get<int>() + 20}},
                                                                {{"type", "pointerMove"},
                                                                 {"duration", 100},
                                                                 {"origin", "viewport"},
                                                                 {"x", near[0]},
                                                                 {"y", near[1]}}})}}}));
    ASSERT_TRUE(hovered) << hovered.error();
    std::this_thread::sleep_for(300ms);  // the button fades in over 200 ms
    auto reopened = driver().click(menu);
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_EQ(wait_for("return !!document.querySelector('button[title=\"Hide controls\"]');"),
              true);
    // A click on the bar while it still slides in (240 ms) can land beside its button.
    std::this_thread::sleep_for(400ms);
  };
  // Fullscreen fills the screen with the stage, the window manager showing
  // the real window fullscreen, and gives the window back (leaving it closes
  // the bar).
  click_button("\xE2\x9B\xB6 Fullscreen");
  EXPECT_EQ(wait_for("return !!document.fullscreenElement || (document.querySelector("
                     "'[role=alert]') || {}).textContent;"),
            true);
  EXPECT_TRUE(window_fullscreen(true)) << "the window did not go fullscreen";
  EXPECT_EQ(wait_for_value("return window.innerWidth === screen.width;", true), true);
  // The bar shows for a moment, then leaves the screen to the stage; it is
  // brought back, as a person does, to leave fullscreen.
  EXPECT_EQ(wait_for_value("return getComputedStyle(document.querySelector("
                           "'[data-testid=session-menu-bar]')).pointerEvents === 'none';",
                           true, 60s),
            true);
  reopen_menu();
  click_button("\xE2\x9B\xB6 Exit");
  EXPECT_EQ(wait_for_value("return !document.fullscreenElement;", true), true);
  EXPECT_FALSE(window_fullscreen(false)) << "the window stayed fullscreen";
  // Closed, the menu button, placed in the window (the stage is fixed to the
  // window, not to the card around it), shows once the pointer comes near the
  // top, and brings the bar back; the bar's own "✕ Close" hides it again.
  reopen_menu();
  click_button("\xE2\x9C\x95 Close");
  reopen_menu();
  // Escape gives the window back as "Exit" does.
  click_button("\xE2\x9B\xB6 Fullscreen");
  EXPECT_TRUE(window_fullscreen(true)) << "the window did not go fullscreen for Escape";
  auto escaped = driver().perform(
      Json::array({{{"type", "key"},
                    {"id", "keyboard"},
                    {"actions", Json::array({
                                    {{"type", "keyDown"}, {"value", "\xEE\x80\x8C"}},
                                    {{"type", "keyUp"}, {"value", "\xEE\x80\x8C"}},
                                })}}}));
  ASSERT_TRUE(escaped) << escaped.error();
  EXPECT_EQ(wait_for_value("return !document.fullscreenElement;", true), true);
  EXPECT_FALSE(window_fullscreen(false)) << "Escape left the window fullscreen";
  reopen_menu();
  // Under the remote screen the page paints no gradients; they come back with the home view.
  const std::string plain_page =
      "return getComputedStyle(document.body).backgroundImage === 'none';";
  EXPECT_EQ(wait_for_value(plain_page, true), true);

  // The other monitor, picked in the page: the switcher sits in the
  // remote-desktop card, shown in the home view's Settings tab.
  click_button("⤓ Minimize");
  EXPECT_EQ(wait_for_value(plain_page, false), false);
  click_button("Settings");
  const std::string other = pick(
      "[...document.querySelectorAll('span')].find((s) => s.textContent === 'Monitor:')"
      "?.parentElement.querySelectorAll('button')[1]");
  // A combo of the control block's actions row: pressed in order on the host.
  click_button("Ctrl+Alt+Del");
  EXPECT_TRUE(wait_until([&] {
    host.screen->collect();
    return host.screen->keys.size() >= 4;
  }));
  EXPECT_EQ(host.screen->keys, (std::vector<std::string>{"q", "Control_L", "Alt_L", "Delete"}));
  ASSERT_FALSE(other.empty()) << "no monitor switcher";
  auto switched = driver().click(other);
  ASSERT_TRUE(switched) << switched.error();
  EXPECT_TRUE(canvas_shows(128, 192, kGreen)) << canvas_pixel(128, 192);
  EXPECT_TRUE(canvas_shows(128, 576, kYellow)) << canvas_pixel(128, 576);
  EXPECT_EQ(console_errors(), std::vector<std::string>{});
}

TEST(PageInTheWebEngine, SendsAFileDroppedOnTheWindowAndRevealsAReceivedOne) {
  auto& host = kPage->host();
  Engine& engine = kPage->engine();
  const auto dropped = PageEnvironment::sandbox()->root() / "dropped notes.txt";
  std::ofstream(dropped) << "figures for the host";
  auto drop = drop_uris(kTitle, {"file://" + dropped.string()}, kPage->program_display());
  ASSERT_TRUE(drop) << drop.error();
  ASSERT_TRUE(wait_until([&] { return !host.app->payloads("file-received").empty(); }))
      << "the dropped file never arrived";
  const Json received = Json::parse(host.app->payloads("file-received")[0]);
  EXPECT_EQ(received["name"], "dropped notes.txt");
  EXPECT_EQ(read_file(received["path"].get<std::string>()), "figures for the host");

  // The other way: the host sends, the home view's drop panel lists the
  // finished file and reveals it through the desktop's file manager.
  click_button("Home");
  const auto outgoing = PageEnvironment::sandbox()->root() / "from-the-host.txt";
  std::ofstream(outgoing) << "for the viewer";
  ASSERT_TRUE(send_file(engine, outgoing, host.app));
  const std::string open = pick(
      "[...document.querySelectorAll('[data-testid=transfer-row]')].filter((r) => "
      "r.textContent.includes('from-the-host.txt')).map((r) => [...r.querySelectorAll('button')]"
      ".find((b) => b.textContent.trim() === 'Open')).find((b) => b)");
  ASSERT_FALSE(open.empty()) << "no finished incoming row";
  auto clicked = driver().click(open);
  ASSERT_TRUE(clicked) << clicked.error();
  ASSERT_TRUE(wait_until([&] { return !kPage->file_manager().calls().empty(); }))
      << "nothing asked the file manager";
  const auto call = kPage->file_manager().calls()[0];
  EXPECT_EQ(call.method, "ShowItems");
  const auto in_received =
      PageEnvironment::sandbox()->app_data() / "received" / "from-the-host.txt";
  EXPECT_EQ(call.uris, std::vector<std::string>{"file://" + in_received.string()});
  EXPECT_EQ(read_file(in_received), "for the viewer");
}

TEST(PageInTheWebEngine, SignsInToTheDirectoryAndConnectsToAMemberThroughTheRelay) {
  auto& host = kPage->host();
  Engine& engine = kPage->engine();
  // Away from the last case's host; that host now shares through the relay
  // only, with no password: the member's user is asked.
  click_button("Settings");
  click_button("Disconnect");
  click_button("Home");
  ASSERT_EQ(wait_for("return !!document.querySelector('[data-testid=own-id]');"), true);
  stop_streaming_session(engine);
  {
    std::lock_guard lock(host.mutex);
    host.password = "";
    host.ask = true;
  }
  auto shared =
      run_on_runtime(engine, start_streaming_session_relay(engine, monitor_id(kLeft.name), 30,
                                                           kPage->relay().address(), std::nullopt,
                                                           host.app, engine.parts().hosting));
  ASSERT_TRUE(shared) << shared.error();
  ASSERT_TRUE(wait_until([] { return kPage->relay().waiting_hosts() == 1; }));

  // The relay fake for this run only: a relay on this machine is never
  // stored.
  click_button("Settings");
  click_button("Host this screen");
  type_into(pick(kInputByPlaceholder, Json::array({"relay-host:9000"})), kPage->relay().address());
  DirectoryFake& directory = kPage->directory();
  directory.add_member({"ana@example.org", "open sesame", "member", "Ana"});
  // Online however long the steps below take on a busy machine.
  directory.add_device({.id = "dev-7",
                        .pellox_id = kMemberId,
                        .name = "Build server",
                        .group = "",
                        .last_seen_ms = 0,
                        .reporting = true});
  click_button("Directory");
  EXPECT_EQ(
      wait_for_value("return document.querySelector('[data-testid=server-check]').textContent;",
                     "● Directory server reachable"),
      "● Directory server reachable")
      << log_tail();
  type_into(pick("document.querySelector('input[aria-label=Email]')"), "ana@example.org");
  type_into(pick("document.querySelector('input[aria-label=Password]')"), "open sesame");
  // The form's button, not the mode switch of the same name.
  const std::string sign_in = pick(
      "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Sign in' "
      "&& !b.hasAttribute('aria-pressed') && !b.disabled)");
  ASSERT_FALSE(sign_in.empty());
  ASSERT_TRUE(driver().click(sign_in));
  ASSERT_EQ(wait_for("const n = document.querySelector('[data-testid=device-name]');"
                     "return n && n.textContent;"),
            "Build server");
  EXPECT_EQ(js("return document.querySelector('[data-testid=device-line]').textContent;"),
            kMemberId + " · Online");
  const std::string star =
      pick("document.querySelector('[data-testid=device-row] button[title=Favorite]')");
  ASSERT_TRUE(driver().click(star));
  EXPECT_TRUE(
      wait_until([&] { return directory.favorites() == std::vector<std::string>{"dev-7"}; }));

  click_button("Connect");
  ASSERT_TRUE(wait_until([&] { return !host.app->payloads("connection-request").empty(); }))
      << "the member was never asked";
  const Json request = Json::parse(host.app->payloads("connection-request")[0]);
  answer_connection_request(*engine.pending_consents, request["request_id"].get<std::uint64_t>(),
                            true);
  EXPECT_TRUE(canvas_shows(128, 192, kRed)) << canvas_pixel(128, 192);
  EXPECT_EQ(kPage->relay().pairings(), 1u);

  // Every request came from the page's origin; the bearer ones after a preflight.
  const auto requests = directory.page_requests();
  auto seen = [&](const std::string& line) {
    return std::ranges::find(requests, line) != requests.end();
  };
  EXPECT_TRUE(seen("GET /health pellox://localhost"));
  EXPECT_TRUE(seen("OPTIONS /login pellox://localhost"));
  EXPECT_TRUE(seen("POST /login pellox://localhost"));
  EXPECT_TRUE(seen("OPTIONS /directory pellox://localhost"));
  EXPECT_TRUE(seen("GET /directory pellox://localhost"));
  EXPECT_TRUE(seen("POST /favorites/dev-7 pellox://localhost"));
  for (const std::string& line : requests) {
    EXPECT_TRUE(line.ends_with(" pellox://localhost")) << line;
  }
  click_button("✕ Disconnect");
  stop_streaming_session(engine);
  EXPECT_EQ(console_errors(), std::vector<std::string>{});
}

// The width and height of a PNG, from its header.
std::pair<int, int> png_size(const std::string& png) {
  if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return {0, 0};
  const auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) |
           (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  return {be32(16), be32(20)};
}

// The views a person meets most, in both themes, small and maximised, as
// PNG files in $PELLOX_SCREENSHOT_DIR (else the test's own folder): each one
// the window's full size.
TEST(PageInTheWebEngine, ShowsTheMainViewsInBothThemesSmallAndMaximised) {
  auto& host = kPage->host();
  Engine& engine = kPage->engine();
  {
    std::lock_guard lock(host.mutex);
    host.password = "pin";
    host.ask = false;
  }
  auto endpoint = run_on_runtime(
      engine, start_streaming_session(engine, monitor_id(kLeft.name), 30, "", std::nullopt,
                                      host.app, engine.parts().hosting));
  ASSERT_TRUE(endpoint) << endpoint.error();
  const char* dir_variable = std::getenv("PELLOX_SCREENSHOT_DIR");
  const std::filesystem::path dir = dir_variable != nullptr && *dir_variable != '\0'
                                        ? std::filesystem::path(dir_variable)
                                        : PageEnvironment::sandbox()->root() / "screens";
  std::filesystem::create_directories(dir);
  const std::string program_password = call("get_unattended_password", Json::object())["ok"];

  const auto shoot = [&](const std::string& name) {
    std::this_thread::sleep_for(500ms);  // transitions and the next picture
    auto png = driver().screenshot();
    ASSERT_TRUE(png) << png.error();
    const auto [width, height] = png_size(*png);
    const Json inner = js("return [window.innerWidth, window.innerHeight];");
    // The page's viewport, scroll bars aside.
    EXPECT_NEAR(width, inner[0].get<int>(), 20) << name;
    EXPECT_NEAR(height, inner[1].get<int>(), 20) << name;
    std::ofstream(dir / (name + ".png"), std::ios::binary) << *png;
  };
  const auto theme = [&](const std::string& wanted) {
    const std::string button =
        pick("document.querySelector('button[title=\"Toggle light / dark theme\"]')");
    if (js("return document.documentElement.dataset.theme || document.body.dataset.theme || '';") !=
        wanted) {
      ASSERT_TRUE(driver().click(button));
    }
  };

  struct Size {
    std::string name;
    int width = 0, height = 0;
  };
  for (const Size& size : {Size{"800x600", 800, 600}, Size{"1920x1080", 0, 0}}) {
    if (size.width > 0) {
      ASSERT_TRUE(driver().set_window_size(size.width, size.height));
    } else {
      ASSERT_TRUE(driver().maximize_window());
    }
    for (const std::string mode : {"dark", "light"}) {
      const std::string tag = size.name + "-" + mode;
      click_button("Home");
      theme(mode);
      click_button("Settings");
      shoot("settings-" + tag);
      click_button("Host this screen");
      const std::string hosting = pick(
          "[...document.querySelectorAll('.card')].find((c) => "
          "c.textContent.includes('Host this screen'))");
      if (!hosting.empty()) {
        ASSERT_TRUE(driver().execute(
            "document.querySelector('[data-test-pick]').scrollIntoView({block: 'start'});"));
      }
      shoot("hosting-card-" + tag);
      // The relay field shows a whole relay address (set here without the
      // page seeing it, so nothing is saved or dialled).
      EXPECT_EQ(js(R"JS(
        const input = document.querySelector('input[aria-label="Internet relay address"]');
        if (!input) return 'no relay field';
        const was = input.value;
        input.value = 'relay-eu-west.example.org:9000';
        const whole = input.scrollWidth <= input.clientWidth;
        input.value = was;
        return whole;
      )JS"),
                true)
          << tag;

      // A viewer at this PC's own background host: its user is asked.
      click_button("Home");
      auto viewer = ScriptedViewer::connect_secure({asio::ip::make_address("127.0.0.1"), 7878});
      ASSERT_TRUE(viewer) << viewer.error();
      ASSERT_TRUE(viewer->send(msg::Auth{.password = program_password}));
      ASSERT_EQ(wait_for("return !!document.querySelector('[role=dialog]');"), true);
      shoot("consent-dialog-" + tag);
      click_button("Deny");
      EXPECT_EQ(wait_for("return !document.querySelector('[role=dialog]');"), true);
      viewer->close();

      // A connect maximises the window: the session view exists only large.
      if (size.width > 0) continue;
      type_into(pick(kInputByPlaceholder, Json::array({"Enter Pellox ID or IP address"})),
                "127.0.0.1:" + std::to_string(host.port));
      type_into(pick(kInputByPlaceholder, Json::array({"Password (if set)"})), "pin");
      click_button("Connect \xE2\x86\x92");
      ASSERT_TRUE(canvas_shows(128, 192, kRed)) << canvas_pixel(128, 192);
      shoot("session-" + tag);
      click_button("\xE2\x9C\x95 Disconnect");
      ASSERT_EQ(wait_for("return !!document.querySelector('[data-testid=own-id]');"), true);
    }
  }
  stop_streaming_session(engine);
  EXPECT_EQ(console_errors(), std::vector<std::string>{});
}

}  // namespace
}  // namespace pellox::test
