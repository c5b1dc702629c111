/*
 * Drives a real copy of the program through WebDriver, X and D-Bus, and checks what its page,
 * window and tray do. One global environment holds the bus, window manager and driver for the
 * whole run. The first test opens a page session that the following ones go on using, so the tests
 * depend on their order. Page scripts post commands to the native side and bring back {ok} or
 * {err}; a second message handler lets tests emit events into the page or end the program. Once
 * the driver's program has been ended for good, the last tests start copies of their own and steer
 * them through X and the tray.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "fakes/minisign_signer.h"
#include "fakes/update_feed_fake.h"
#include "support/user_dirs_sandbox.h"
#include "support/xvfb_server.h"
#include "x11/shell/desktop_harness.h"

namespace pellox::test {
namespace {

using namespace std::chrono_literals;
using pellox::testing::UserDirsSandbox;

// Compared with the target of /proc/PID/exe in program_pid, so this must be the absolute path of
// the binary with no symbolic link in it.
const std::string kProgram = PELLOX_PROGRAM;
const std::string kShippedProgram = PELLOX_SHIPPED_PROGRAM;
// Lower case, while the page's confirm dialog is titled "Pellox"; the two window lookups differ by
// that one letter.
const std::string kTitle = "pellox";

// A file that can't be opened reads as an empty string, with no error. parent_of and status_kib
// rely on this for a process that has ended.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The parent of process `pid` (field 4 of its stat line, after the name in
// parentheses), or none once it is gone.
std::optional<pid_t> parent_of(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The last ')' is the one that closes the name, since a name may itself hold spaces and
  // parentheses. From "77 (a) b) S 12 ..." the rest is " S 12 ...", so the state reads "S" and the
  // parent 12.
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(name_end + 1));
  std::string state;
  pid_t parent = 0;
  if (!(rest >> state >> parent)) return std::nullopt;
  return parent;
}

// Finds one figure in the process's status file. For "VmRSS:    1234 kB" the text after the colon
// goes to stoul, which skips the blanks and stops before " kB", giving 1234. The colon is part of
// the match, so a key can't match a longer one that begins with it. Answers 0 when the process is
// gone or has no such key.
std::size_t status_kib(pid_t pid, const std::string& key) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key + ":")) return std::stoul(line.substr(key.size() + 1));
  }
  return 0;
}

// Everything the program needs around it, once for the binary: private user
// folders and runtime folder, a session bus without a tray host, openbox, and
// WebKitWebDriver on loopback.
class DesktopEnvironment : public ::testing::Environment {
 public:
  // The order matters. Children inherit this process's environment, so the variables are set
  // first, and the bus, whose start sets DBUS_SESSION_BUS_ADDRESS, comes before the window manager
  // and the driver. The driver in turn starts the program, which gets its surroundings that way.
  void SetUp() override {
    const auto runtime = sandbox()->root() / "runtime";
    // The XDG base directory rules want the runtime folder open to its owner alone, so the mode is
    // set outright and not left to the umask.
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    sandbox()->set("XDG_RUNTIME_DIR", runtime.string());
    sandbox()->set("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", std::nullopt);
    // Software drawing only: Xvfb has no GPU, and the program maps the
    // default browser arguments to that too.
    sandbox()->set("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
    auto bus = start_session_bus();
    ASSERT_TRUE(bus) << bus.error();
    bus_ = std::move(*bus);
    auto wm = start_window_manager();
    ASSERT_TRUE(wm) << wm.error();
    wm_ = std::move(*wm);
    auto driver = WebDriver::start(driver_log());
    ASSERT_TRUE(driver) << driver.error();
    driver_ = std::move(*driver);
  }
  // Lets go of the children in the reverse of their start, so that the driver doesn't lose the bus
  // or the window manager while it still runs.
  void TearDown() override {
    driver_.reset();
    wm_.reset();
    bus_.reset();
  }

  // Defined further down, because it reads kSandbox, which is declared after this class.
  static UserDirsSandbox* sandbox();
  static std::filesystem::path driver_log() { return sandbox()->root() / "webdriver.log"; }
  // Valid between SetUp and TearDown. A fatal failure in SetUp keeps GoogleTest from running any
  // test, so the tests can use this without a null check.
  WebDriver& driver() { return *driver_; }

 private:
  std::unique_ptr<ChildProcess> bus_;
  std::unique_ptr<ChildProcess> wm_;
  std::unique_ptr<WebDriver> driver_;
};

// The order of these three definitions counts. GoogleTest sets global environments up in the order
// they were added and tears them down in reverse, and the desktop's SetUp needs the sandbox's
// folders and the X display to be there.
auto* const kSandbox = pellox::testing::register_user_dirs_sandbox();
auto* const kXvfb = register_xvfb_environment({.width = 1280, .height = 800});
// GoogleTest owns and deletes the environment; this pointer is kept only to reach the driver.
auto* const kDesktop =
    static_cast<DesktopEnvironment*>(::testing::AddGlobalTestEnvironment(new DesktopEnvironment));

UserDirsSandbox* DesktopEnvironment::sandbox() { return kSandbox->sandbox.get(); }

WebDriver& driver() { return kDesktop->driver(); }

// The copy of the program this test's driver started (other copies of the
// same file may run on the machine meanwhile).
std::optional<pid_t> program_pid() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only the entries made up of digits are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    // The link can't be read for a process that has just ended or that belongs to someone else;
    // such entries are passed over. A zombie has no readable link either, so a program its parent
    // has not yet reaped already counts as ended, which the loops that wait for the program's end
    // build on.
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
    if (error || exe != std::filesystem::path(kProgram)) continue;
    const pid_t pid = std::stoi(name);
    // Copies that a test starts through ChildProcess have another parent and are not found here;
    // those tests use the pid of their ChildProcess.
    if (parent_of(pid) == driver().pid()) return pid;
  }
  return std::nullopt;
}

// Posts one command and answers {ok: reply} or {err: message}. A rejected promise comes back as
// data, not as a failed script, so that tests can compare its text. Arguments travel as JSON text,
// or with `raw` as the bytes of a Uint8Array. The reply in `ok` is JSON text too, which is why
// tests parse it a second time.
const char* const kCall = R"JS(
const done = arguments[arguments.length - 1];
const [cmd, args, raw] = arguments;
window.webkit.messageHandlers.pellox
  .postMessage({cmd, args: raw ? new Uint8Array(args) : JSON.stringify(args)})
  .then((v) => done({ok: v}), (e) => done({err: String(e && e.message)}));
)JS";

// The same answer shape for the handler that the test program has and the shipped one lacks. The
// request goes over as an object, not as JSON text.
const char* const kTestHook = R"JS(
const done = arguments[arguments.length - 1];
window.webkit.messageHandlers.pelloxTest.postMessage(arguments[0])
  .then((v) => done({ok: v}), (e) => done({err: String(e && e.message)}));
)JS";

// Records every event the native side hands to the page, in front of the
// page's own dispatcher.
const char* const kRecordEvents = R"JS(
window.__seen = [];
window.__tag = arguments[0];
if (!window.__pageDispatch) window.__pageDispatch = window.__pelloxEvent;
window.__pelloxEvent = (name, payload) => {
  // Only drops and what this test had the hook emit (the hook numbers every
  // payload, the test tags it): the engine's own events, such as relay
  // notices, come at any time, and an earlier test's may still be on the way.
  const fromTest = name === 'pellox://drag-drop' ||
      (typeof payload === 'object' && payload !== null && 'seq' in payload &&
       payload.tag === window.__tag);
  if (fromTest) window.__seen.push([name, name === 'video-packet' ? {seq: payload.seq, size: payload.data_base64.length} : payload]);
  window.__pageDispatch(name, payload);
};
)JS";

// Starts recording the events the hook emits with payloads tagged `tag`.
bool record_events(const std::string& tag) {
  // Each call puts in a fresh recorder and empties window.__seen. The page's own dispatcher is
  // saved on the first call only, so repeated calls don't stack one recorder on another.
  return driver().execute(kRecordEvents, Json::array({tag})).has_value();
}

// When the driver itself fails, the test is marked as failed and a null Json comes back, for which
// contains() is false. A command that is refused is no failure here; it answers {err}.
Json call(const std::string& command, const Json& args, bool raw = false) {
  auto answer = driver().execute_async(kCall, Json::array({command, args, raw}));
  EXPECT_TRUE(answer) << answer.error();
  return answer ? *answer : Json();
}

// Fails as call() does. Requests that end the program don't go through here but straight to
// execute_async with the result thrown away, since the program may be gone before it can answer.
Json test_hook(const Json& request) {
  auto answer = driver().execute_async(kTestHook, Json::array({request}));
  EXPECT_TRUE(answer) << answer.error();
  return answer ? *answer : Json();
}

// Polls until at least `count` events are recorded or the time is up, and reads at least once even
// with no time left. The result is what the last successful read gave: it may hold fewer events
// than asked for, or be null with size 0, so callers check the size. Reading doesn't clear the
// record.
Json seen_events_when(std::size_t count, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  Json seen;
  do {
    auto got = driver().execute("return window.__seen;");
    if (got) seen = *got;
    if (seen.is_array() && seen.size() >= count) break;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < end);
  return seen;
}

// Starts the program under the driver and waits for its page, 200 rounds of 100 ms or at least 20
// s. ASSERT and FAIL leave only this function: on a failure the calling test goes on, already
// marked as failed.
void start_page_session() {
  auto started = driver().new_session(kProgram, {"--automation"});
  ASSERT_TRUE(started) << started.error();
  for (int i = 0; i < 200; ++i) {
    // The && chain gives the address, a string, only once the document is complete and the page
    // has set its event dispatcher; before that it gives false. The dispatcher must exist because
    // record_events wraps it.
    auto ready = driver().execute(
        "return document.readyState === 'complete' && typeof window.__pelloxEvent === 'function' "
        "&& location.href;");
    if (ready && ready->is_string()) return;
    std::this_thread::sleep_for(100ms);
  }
  FAIL() << "the page did not load";
}

// The session opened here serves the tests below until KeepsLocalStorageAcrossARestart quits the
// program and opens another, so those tests can't run without this one.
TEST(DesktopShell, ShowsThePageFromItsOwnSchemeInTheWindowPellox) {
  start_page_session();
  auto where = driver().execute("return [location.href, isSecureContext, document.title];");
  ASSERT_TRUE(where) << where.error();
  EXPECT_EQ((*where)[0], "pellox://localhost/index.html");
  EXPECT_EQ((*where)[1], true);
  const auto window = wait_for_window(
      kTitle, [](auto s) { return s.viewable; }, 10s);
  EXPECT_TRUE(window.viewable);
  // The title is JSON text inside the answer, so it carries quotes of its own: "\"pellox\"".
  EXPECT_EQ(call("shell:window.title", Json::object()), Json({{"ok", "\"pellox\""}}));
  const Json size = call("shell:window.inner_size", Json::object());
  // If the command answers with err there is no "ok"; "{}" is parsed in its place, both sizes read
  // 0, and the comparisons fail instead of an exception being thrown.
  const Json parsed = Json::parse(size.value("ok", "{}"));
  EXPECT_EQ(parsed.value("width", 0), 800);
  EXPECT_EQ(parsed.value("height", 0), 600);
}

// Posts five commands without waiting between them and notes in `order` how their answers come in.
// The rejection handler returns a value too, so one refused command doesn't make Promise.all drop
// the other answers.
TEST(DesktopShell, AnswersInlineAndTaskCommandsFromThePage) {
  auto answers = driver().execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const order = [];
    const post = (cmd, args) => window.webkit.messageHandlers.pellox
      .postMessage({cmd, args: JSON.stringify(args)})
      .then((v) => { order.push(cmd); return {ok: v}; }, (e) => { order.push(cmd); return {err: e.message}; });
    Promise.all([post('get_pellox_id', {}), post('get_discovered_devices', {}),
                 post('get_ask_consent', {}), post('set_discoverable', {name: 'x'}),
                 post('get_hostname', {})]).then((r) => done({r, order}));
  )JS");
  ASSERT_TRUE(answers) << answers.error();
  // Promise.all keeps the order of the calls whatever the order of the answers, so r[0] is
  // get_pellox_id and r[4] is get_hostname.
  const Json& r = (*answers)["r"];
  const Json id = Json::parse(r[0].value("ok", "0"));
  ASSERT_TRUE(id.is_string()) << r[0];
  EXPECT_GE(id.get<std::string>().size(), 6u);
  EXPECT_EQ(id.get<std::string>().find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(r[1], Json({{"ok", "[]"}}));
  EXPECT_TRUE(r[2] == Json({{"ok", "true"}}) || r[2] == Json({{"ok", "false"}})) << r[2];
  EXPECT_EQ(r[3], Json({{"err",
                         "invalid args `visible` for command `set_discoverable`: command "
                         "set_discoverable missing required key visible"}}));
  EXPECT_TRUE(Json::parse(r[4].value("ok", "0")).is_string()) << r[4];
  // Inline answers leave in call order.
  std::vector<std::string> inline_order;
  for (const auto& name : (*answers)["order"]) {
    // These two may be answered at any point among the others, so they are taken out before the
    // order is compared.
    if (name != "get_discovered_devices" && name != "set_discoverable") {
      inline_order.push_back(name);
    }
  }
  EXPECT_EQ(inline_order,
            (std::vector<std::string>{"get_pellox_id", "get_ask_consent", "get_hostname"}));
}

struct RefusedCall {
  std::string command;
  Json args;
  // Sends `args` as bytes; it must then be an array of numbers, as it fills a Uint8Array.
  bool raw;
  std::string text;  // the whole text, or its start when it ends in "..."
};

// The rows cover the kinds of refusal: unknown names, where letter case counts; missing keys;
// values that don't fit, such as a quality of 256 or a requestId of 1.5; bytes where a keyed value
// is wanted; and shell operations closed to the page. open_url stands there twice, as a missing
// url and a file: address give different texts.
TEST(DesktopShell, RefusesWithThePlainErrorText) {
  const std::vector<RefusedCall> cases = {
      {"Get_settings", Json::object(), false, "Command Get_settings not found"},
      {"getSettings", Json::object(), false, "Command getSettings not found"},
      {"capture_monitor_preview", Json::object(), false,
       "invalid args `monitorId` for command `capture_monitor_preview`: command "
       "capture_monitor_preview missing required key monitorId"},
      {"capture_monitor_preview",
       {{"monitorId", 1}, {"maxWidth", 100}, {"quality", 256}},
       false,
       "invalid args `quality` for command `capture_monitor_preview`: ..."},
      {"respond_to_connection",
       {{"requestId", 1.5}, {"allow", true}},
       false,
       "invalid args `requestId` for command `respond_to_connection`: ..."},
      {"save_settings", Json::array({1, 2, 3}), true,
       "invalid args `settings` for command `save_settings`: command save_settings expected a "
       "value for key settings but the IPC call used a bytes payload"},
      {"shell:window.minimize", Json::object(), false,
       "shell operation shell:window.minimize not allowed"},
      {"shell:window.close", Json::object(), false,
       "shell operation shell:window.close not allowed"},
      {"shell:window.hide", Json::object(), false, "shell operation shell:window.hide not allowed"},
      {"shell:window.set_focus", Json::object(), false,
       "shell operation shell:window.set_focus not allowed"},
      {"shell:fs.read_text_file", Json::object(), false,
       "shell operation shell:fs.read_text_file not allowed"},
      {"shell:opener.open_url",
       {{"url", "file:///etc/passwd"}},
       false,
       "shell operation shell:opener.open_url not allowed"},
      {"shell:opener.open_url", Json::object(), false,
       "invalid args `url` for command `shell:opener.open_url`: command shell:opener.open_url "
       "missing required key url"},
      {"shell:opener.reveal_item_in_dir",
       {{"path", "/etc/passwd"}},
       false,
       "shell operation shell:opener.reveal_item_in_dir not allowed"},
      {"shell:updater.download_and_install", Json::object(), false, "no update has been offered"},
  };
  for (const RefusedCall& refused : cases) {
    const Json answer = call(refused.command, refused.args, refused.raw);
    ASSERT_TRUE(answer.contains("err")) << refused.command << " answered " << answer;
    const std::string text = answer["err"];
    // The three dots are cut off and the answer must start with what is left. It must also be
    // longer than that, so an answer with no reason after the colon fails.
    if (refused.text.ends_with("...")) {
      EXPECT_TRUE(text.starts_with(refused.text.substr(0, refused.text.size() - 3)))
          << refused.command << ": " << text;
      EXPECT_GT(text.size(), refused.text.size() - 3) << refused.command;
    } else {
      EXPECT_EQ(text, refused.text) << refused.command;
    }
  }
}

TEST(DesktopShell, MaximizesTheWindowOnThePagesRequest) {
  EXPECT_EQ(call("shell:event.listen", {{"event", "video-packet"}}), Json({{"ok", "null"}}));
  EXPECT_EQ(call("shell:window.maximize", Json::object()), Json({{"ok", "null"}}));
  bool maximized = false;
  // The window manager carries the request out in its own time, after the command has been
  // answered, so the state is polled for about 5 s.
  for (int i = 0; i < 50 && !maximized; ++i) {
    maximized = call("shell:window.is_maximized", Json::object()) == Json({{"ok", "true"}});
    if (!maximized) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(maximized);
}

// The hook emits the three events 40 times over, 120 in all, and numbers the payloads by round.
// Event i must therefore have the name of entry i % 3 and the number i / 3: the event at index 7
// is "viewers" with seq 2.
TEST(DesktopShell, DeliversEventsInTheOrderTheyWereEmitted) {
  ASSERT_TRUE(record_events("order"));
  const Json tagged = {{"tag", "order"}};
  const Json events = Json::array({{{"name", "host-log"}, {"payload", tagged}},
                                   {{"name", "viewers"}, {"payload", tagged}},
                                   {{"name", "file-progress"}, {"payload", tagged}}});
  test_hook({{"op", "emit"}, {"events", events}, {"repeat", 40}});
  const Json seen = seen_events_when(120, 20s);
  ASSERT_EQ(seen.size(), 120u) << seen.dump();
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i][0], events[i % 3]["name"]) << i;
    EXPECT_EQ(seen[i][1]["seq"], i / 3) << i;
  }
}

// Each key frame paints over the packets still waiting before it.
TEST(DesktopShell, ABurstOfLargeKeyFramesKeepsTheNewestWithinTheBound) {
  const auto pid = program_pid();
  ASSERT_TRUE(pid);
  // Taken before the burst, as the base that the peak is measured against at the end.
  const std::size_t rss_before_kib = status_kib(*pid, "VmRSS");
  ASSERT_TRUE(record_events("burst"));
  const Json key_frame = {{"is_keyframe", true}, {"tag", "burst"}};
  // Sends 300 packets of 1 MiB each, far more than the 64 MiB bound, so some must be dropped. The
  // answer carries the queue's own figures, which are checked below.
  const Json burst =
      test_hook({{"op", "emit"},
                 {"events", Json::array({{{"name", "video-packet"}, {"payload", key_frame}}})},
                 {"repeat", 300},
                 {"pad", 1024 * 1024}});
  // Marks the end of the burst. Events arrive in the order they were emitted, so once this one is
  // in, no packet is still on its way. It carries the tag because the recorder would pass over it
  // otherwise.
  test_hook({{"op", "emit"},
             {"events", Json::array({{{"name", "host-log"},
                                      {"payload", {{"end", true}, {"tag", "burst"}}}}})}});
  Json seen;
  const auto end = std::chrono::steady_clock::now() + 60s;
  do {
    // Returns as soon as a single event is there, so the loop around it does the waiting for the
    // marker, up to 60 s.
    seen = seen_events_when(1, 1s);
  } while ((seen.empty() || seen.back()[0] != "host-log") &&
           std::chrono::steady_clock::now() < end);
  ASSERT_FALSE(seen.empty());
  ASSERT_EQ(seen.back()[0], "host-log");
  std::size_t packets = 0;
  for (const auto& event : seen) {
    if (event[0] != "video-packet") continue;
    ++packets;
    EXPECT_EQ(event[1]["size"], 1024 * 1024);
  }
  // Fewer than were sent: the bound really took effect, and the checks below are not met merely
  // because the page kept pace.
  EXPECT_LT(packets, 300u);
  ASSERT_GE(seen.size(), 2u);
  // The marker is last, so the newest packet stands just before it. Packets are numbered from 0,
  // which makes the last of 300 number 299.
  EXPECT_EQ(seen[seen.size() - 2][0], "video-packet");
  EXPECT_EQ(seen[seen.size() - 2][1]["seq"], 299) << "the newest packet is never the one dropped";

  // The fallbacks are chosen to fail: a missing bound reads 0 and a missing peak reads the largest
  // number, so an answer without figures can't pass.
  const Json figures = Json::parse(burst.value("ok", "{}"));
  EXPECT_EQ(figures.value("bound", 0u), 64u * 1024 * 1024);
  EXPECT_LE(figures.value("peak_bytes", ~0ull), 64u * 1024 * 1024);
  // 300 MiB went through; the program never held more than the bound and
  // its copies in flight.
  const std::size_t peak_kib = status_kib(*pid, "VmHWM");
  // VmHWM is the highest resident size since the program started. The allowance of 160 MiB is the
  // 64 MiB bound plus 96 MiB for copies, well below the 300 MiB sent.
  EXPECT_LT(peak_kib, rss_before_kib + 160 * 1024) << "before " << rss_before_kib << " KiB";
  // The program's messages end up in the driver's log, as the driver is the process that started
  // it.
  const std::string log = read_file(DesktopEnvironment::driver_log());
  EXPECT_NE(log.find("[Pellox] page events lost under backlog: "), std::string::npos);
}

TEST(DesktopShell, TellsThePageThePathsOfFilesDroppedOnTheWindow) {
  ASSERT_TRUE(record_events("drop"));
  // A marker on the page's window object: it would be lost if the drop made the web view load
  // something, even the same page again.
  ASSERT_TRUE(driver().execute("window.__stay = 'before the drop';"));
  const auto dropped = drop_uris(kTitle, {"file:///tmp/dropped%20file.txt", "file:///srv/b.png"});
  ASSERT_TRUE(dropped) << dropped.error();
  const Json seen = seen_events_when(1, 10s);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0][0], "pellox://drag-drop");
  // Both files come in one event, as plain paths: the scheme is gone and "%20" has become a space.
  EXPECT_EQ(seen[0][1], Json({{"paths", {"/tmp/dropped file.txt", "/srv/b.png"}}}));
  // Gives a navigation set off by the drop the time to happen before the page is looked at.
  std::this_thread::sleep_for(500ms);
  auto page = driver().execute("return [location.href, window.__stay];");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(*page, Json({"pellox://localhost/index.html", "before the drop"}))
      << "dropping does nothing else";
}

// A mixed drop keeps only its local file, and a drop without any sends no event. To show the
// latter without waiting for something that never comes, a third drop follows: if the second event
// is already "/last", the drop in the middle gave none.
TEST(DesktopShell, SkipsDroppedUrisThatAreNoLocalFiles) {
  ASSERT_TRUE(record_events("drop"));
  ASSERT_TRUE(drop_uris(kTitle, {"https://example.invalid/x", "file:///home/c.png"}));
  ASSERT_TRUE(drop_uris(kTitle, {"https://example.invalid/only"}));
  ASSERT_TRUE(drop_uris(kTitle, {"file:///last"}));
  const Json seen = seen_events_when(2, 10s);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0][1], Json({{"paths", {"/home/c.png"}}}));
  EXPECT_EQ(seen[1][1], Json({{"paths", {"/last"}}}));
}

// The page learns when the package is in, so it can say "Installing…" while
// the package is checked and installed. A package that fails its check is
// never installed: the program file stays as it is.
TEST(DesktopShell, TellsThePageWhenTheUpdatePackageIsIn) {
  MinisignSigner signer;
  UpdateFeedFake feed;
  UpdateFeedAnswer package;
  package.body = std::string(256 * 1024, 'P');
  package.content_type = "application/octet-stream";
  const std::string url = feed.add_package("pellox-0.2.0", package);
  UpdateFeedAnswer manifest;
  // The signature is made with the key the program is given, but over other bytes than the package
  // served, so the download succeeds and the check after it fails.
  manifest.body =
      Json{{"version", "0.2.0"},
           {"platforms",
            {{"linux-x86_64", {{"url", url}, {"signature", signer.sign("another package")}}}}}}
          .dump();
  feed.set_manifest(manifest);
  // Points the updater at the fake feed, with the fake's certificate file and the signer's public
  // key in place of its own settings. It must come before the check for updates below.
  ASSERT_EQ(test_hook({{"op", "update-feed"},
                       {"endpoint", feed.manifest_url()},
                       {"pubkey", signer.public_key_base64()},
                       {"ca_file", feed.ca_file()}}),
            Json({{"ok", "null"}}));
  const Json offered = call("shell:updater.check", Json::object());
  ASSERT_EQ(Json::parse(offered.value("ok", "{}")).value("version", ""), "0.2.0") << offered;
  // Needs a recorder of its own, because the one in kRecordEvents passes over untagged events such
  // as this one. Both save the page's dispatcher under the same name, so either can follow the
  // other.
  ASSERT_TRUE(driver().execute(R"JS(
    window.__updateEvents = [];
    if (!window.__pageDispatch) window.__pageDispatch = window.__pelloxEvent;
    window.__pelloxEvent = (name, payload) => {
      if (name === 'pellox://update-progress') window.__updateEvents.push(payload);
      window.__pageDispatch(name, payload);
    };
  )JS"));
  const std::string before = read_file(kProgram);
  const Json installed = call("shell:updater.download_and_install", Json::object());
  ASSERT_TRUE(installed.contains("err")) << installed;
  Json seen;
  // The event and the command's answer reach the page by separate ways, so the event may come in
  // after the refusal and is polled for.
  for (int i = 0; i < 100; ++i) {
    auto got = driver().execute("return window.__updateEvents;");
    if (got) seen = *got;
    if (seen.is_array() && !seen.empty()) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(seen, Json::array({{{"event", "Finished"}}}));
  EXPECT_EQ(read_file(kProgram), before);
}

// An unchanged address alone could mean that the page was loaded again; __stay keeps its 1 only if
// the document is still the same. Each pause gives a navigation time to take effect, as the old
// address is read until then.
TEST(DesktopShell, RefusesNavigationAwayFromThePage) {
  ASSERT_TRUE(driver().execute("window.__stay = 1; location.href = 'https://example.invalid/';"));
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(driver().execute("location.href = 'file:///etc/passwd';"));
  std::this_thread::sleep_for(1s);
  auto where = driver().execute("return [location.href, window.__stay];");
  ASSERT_TRUE(where) << where.error();
  EXPECT_EQ(*where, Json({"pellox://localhost/index.html", 1}));
}

TEST(DesktopShell, ServesKnownFilesWithTheirTypesAndUnknownOnesAs404) {
  // A failed fetch is turned into ['failed', text], so that one refused address doesn't reject the
  // whole Promise.all and hide the other answers.
  auto answers = driver().execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const get = (path) => fetch(path).then((r) => [r.status, r.headers.get('content-type')],
                                           (e) => ['failed', String(e)]);
    Promise.all([get('/assets/index.css'), get('/assets/index.js'), get('/missing.js'),
                 get('/assets/'), get('pellox://other/index.html')]).then(done);
  )JS");
  ASSERT_TRUE(answers) << answers.error();
  EXPECT_EQ((*answers)[0], Json({200, "text/css"}));
  EXPECT_EQ((*answers)[1], Json({200, "text/javascript"}));
  EXPECT_EQ((*answers)[2][0], 404);
  // A folder is no file: it answers 404, not a listing.
  EXPECT_EQ((*answers)[3][0], 404);
  // Another host under the same scheme may fail outright or answer with an error status; it just
  // must not be served.
  EXPECT_NE((*answers)[4][0], 200);
}

std::string g_stored_value;

// The window is closed first so that it is out of sight, and the second start has something to
// bring back.
TEST(DesktopShell, HandsASecondStartOverToTheRunningCopy) {
  ASSERT_TRUE(request_close(kTitle));
  // No tray host on this bus: a hidden window could never come back, so
  // closing only minimises.
  auto state = wait_for_window(
      kTitle, [](auto s) { return s.iconic; }, 10s);
  ASSERT_TRUE(state.iconic);
  ASSERT_TRUE(call("get_ask_consent", Json::object()).contains("ok")) << "still running";

  // Started by the test and not by the driver, so it takes the way of a user's second start. It
  // has to end by itself with code 0 while the first copy goes on running.
  auto second =
      ChildProcess::start({kProgram}, DesktopEnvironment::sandbox()->root() / "second.log");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)->wait_for_exit(20s), 0);
  state = wait_for_window(
      kTitle, [](auto s) { return s.viewable && !s.iconic && s.active; }, 10s);
  EXPECT_TRUE(state.viewable);
  EXPECT_FALSE(state.iconic);
  EXPECT_TRUE(state.active);
}

// The page's confirm is a window of its own named after the program, and
// its answer reaches the page: closed, it answers false.
TEST(DesktopShell, AsksThePagesQuestionsInADialogNamedPellox) {
  // confirm() blocks the page until it is answered. The timer lets this script return first;
  // called directly, it would keep the driver's command waiting on the dialog.
  ASSERT_TRUE(driver().execute(
      "window.__asked = 'waiting'; setTimeout(() => { window.__asked = confirm('Leave?'); }, 0);"));
  // No driver command while the question is open: the driver would answer it.
  const auto dialog = wait_for_window(
      "Pellox", [](auto s) { return s.viewable; }, 30s);
  EXPECT_TRUE(dialog.viewable) << "no dialog titled Pellox";
  EXPECT_TRUE(request_close("Pellox"));
  Json asked;
  for (int i = 0; i < 100; ++i) {
    auto got = driver().execute("return window.__asked;");
    if (got) asked = *got;
    // Until the dialog is closed the value is the text 'waiting', and a failed read leaves null;
    // neither equals false, so only the page's real answer ends the loop.
    if (asked == false) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(asked, false);
}

TEST(DesktopShell, KeepsLocalStorageAcrossARestart) {
  // A new random value for each run, so that one left in the storage by an earlier run can't pass
  // for it.
  g_stored_value = std::to_string(std::random_device{}());
  ASSERT_TRUE(driver().execute("localStorage.setItem('pellox-test', arguments[0]);",
                               Json::array({g_stored_value})));
  // Quit as the tray's entry does; the program ends by itself.
  (void)driver().execute_async(kTestHook, Json::array({{{"op", "tray"}, {"id", "quit"}}}));
  for (int i = 0; i < 100 && program_pid(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(program_pid()) << "Quit Pellox ends the program";
  (void)driver().delete_session();

  // The driver holds one session at a time, so the old one was deleted above even though its
  // program had already ended.
  start_page_session();
  auto stored = driver().execute("return localStorage.getItem('pellox-test');");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, g_stored_value);
  EXPECT_TRUE(
      std::filesystem::exists(DesktopEnvironment::sandbox()->app_data() / "pellox_webview"));
}

// Waits until the page is up: Home shows the ID once the start-up calls are
// answered, and by then the page listens to its events (one sent before is
// lost, which a busy machine's slow start makes likely).
void wait_until_page_is_up() {
  // Allows at least a minute, 600 rounds of 100 ms. A round that finds no ID element clicks the
  // Home tab and answers false, and a later round then looks for the ID. Running out of time marks
  // the test as failed but doesn't stop it.
  for (int i = 0; i < 600; ++i) {
    auto up = driver().execute(R"JS(
      const id = document.querySelector('[data-testid=own-id]');
      if (id) return id.textContent.trim() !== '';
      const home = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Home');
      if (home) home.click();
      return false;
    )JS");
    if (up && *up == true) return;
    std::this_thread::sleep_for(100ms);
  }
  ADD_FAILURE() << "the page did not show its ID";
}

// The page's running log, as the page shows it at the next start: the
// "Settings" tab's recovered-log banner, once the start-up calls are answered.
bool shows_recovered_log(const std::string& line) {
  // True comes as soon as the banner shows `line`. False comes only after all 50 rounds, so a test
  // that expects no banner spends at least 5 s here.
  wait_until_page_is_up();
  (void)driver().execute(R"JS(
    const tab = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Settings');
    if (tab) tab.click();
  )JS");
  const char* const kBanner = R"JS(
    const pre = [...document.querySelectorAll('pre')].find((p) =>
        p.parentElement.textContent.includes('Recovered log from your last session'));
    return pre ? pre.textContent : '';
  )JS";
  // The crash report is asked for beside the ID: a few seconds more for it.
  for (int i = 0; i < 50; ++i) {
    auto banner = driver().execute(kBanner);
    if (banner && banner->is_string() && banner->get<std::string>().find(line) != std::string::npos)
      return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// Writes `line` to the page's log as a host-log event, and waits until the
// page has stored it.
void log_line(const std::string& line) {
  // An event that arrives before the page listens is lost, and the loop below would then wait in
  // vain.
  wait_until_page_is_up();
  (void)test_hook(
      {{"op", "emit"}, {"events", Json::array({{{"name", "host-log"}, {"payload", line}}})}});
  // The wait matters to callers that end the program next: a line not yet in local storage would
  // be gone, and its absence at the next start would prove nothing.
  for (int i = 0; i < 300; ++i) {
    auto stored = driver().execute("return localStorage.getItem('pellox_live_log') || '';");
    if (stored && stored->is_string() && stored->get<std::string>().find(line) != std::string::npos)
      return;
    std::this_thread::sleep_for(100ms);
  }
  ADD_FAILURE() << "the page did not store " << line;
}

// Two runs that differ in how they end: SIGKILL gives the program no chance to tidy up, while Quit
// does, and only the first may lead to an offer at the next start.
TEST(DesktopShell, OffersTheLastRunsLogAfterACrashButNotAfterQuitPellox) {
  // The random number makes the line this run's own, and the two lines have different texts, so
  // the log of the first half can't answer the check of the second.
  const std::string killed = "before the kill " + std::to_string(std::random_device{}());
  log_line(killed);
  const auto pid = program_pid();
  ASSERT_TRUE(pid);
  ::kill(*pid, SIGKILL);
  for (int i = 0; i < 100 && program_pid(); ++i) std::this_thread::sleep_for(100ms);
  // The old copy must be gone before the next start, which would otherwise be handed over to it.
  ASSERT_FALSE(program_pid());
  (void)driver().delete_session();
  start_page_session();
  EXPECT_TRUE(shows_recovered_log(killed)) << "a killed program's log is offered";

  const std::string quit = "before the quit " + std::to_string(std::random_device{}());
  log_line(quit);
  (void)driver().execute_async(kTestHook, Json::array({{{"op", "tray"}, {"id", "quit"}}}));
  for (int i = 0; i < 100 && program_pid(); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(program_pid()) << "Quit Pellox ends the program";
  (void)driver().delete_session();
  start_page_session();
  EXPECT_FALSE(shows_recovered_log(quit)) << "Quit Pellox left its log to be offered as a crash's";
}

// Ends the driver's program for good. The tests after this one start their own copies, and with
// this one still running those would hand over to it and exit.
TEST(DesktopShell, WritesTheMainThreadsThrowToThePanicLog) {
  const auto log = DesktopEnvironment::sandbox()->app_data() / "pellox_panic.log";
  // Takes away a log from an earlier throw, so that the text read below is this one's. A missing
  // file is no error here.
  std::filesystem::remove(log);
  (void)driver().execute_async(kTestHook,
                               Json::array({{{"op", "throw"}, {"message", "boom from the test"}}}));
  for (int i = 0; i < 100 && program_pid(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(program_pid());
  (void)driver().delete_session();
  const std::string text = read_file(log);
  // The time and the place of the throw vary, so only the fixed parts are compared: the start, the
  // join between time and place, and the end with the message. The text has the shape "Pellox
  // panic @ SystemTime { intervals: N }", then "panicked at PLACE:", then the message, each on its
  // own line.
  EXPECT_TRUE(text.starts_with("Pellox panic @ SystemTime { intervals: ")) << text;
  EXPECT_NE(text.find(" }\npanicked at "), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(":\nexception on the main thread in test hook: boom from the test"))
      << text;
}

// No tray host on this bus: the icon cannot bring a hidden window back, so an
// autostart begins minimised.
TEST(DesktopShell, StartsMinimisedForAutostartWithoutATrayHostAndFollowsTheTrayMenuToQuit) {
  auto program = ChildProcess::start({kProgram, "--autostart"},
                                     DesktopEnvironment::sandbox()->root() / "autostart.log");
  ASSERT_TRUE(program) << program.error();
  // Begins as an error, so that a menu never asked for can't pass for an empty one and the failure
  // text has something to show.
  std::expected<std::vector<TrayItem>, std::string> menu = std::unexpected("not asked");
  // A busy machine starts the program slowly.
  for (int i = 0; i < 600; ++i) {
    menu = tray_menu((*program)->pid());
    // Three entries mean that the menu is complete. The test goes on to use them by position: 0
    // shows, 1 hides, 2 quits.
    if (menu && menu->size() == 3) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(menu) << menu.error();
  ASSERT_EQ(menu->size(), 3u);
  EXPECT_EQ((*menu)[0].label, "Show Pellox");
  EXPECT_EQ((*menu)[1].label, "Hide to tray");
  EXPECT_EQ((*menu)[2].label, "Quit Pellox");
  // Up and running, with the window only in the task bar.
  const auto started = wait_for_window(
      kTitle, [](auto s) { return s.iconic; }, 10s);
  EXPECT_TRUE(started.iconic);
  EXPECT_FALSE(started.viewable);

  // Turns a position in the menu into the id the program gave that entry. It reports with EXPECT
  // and returns a bool because ASSERT needs a function without a result; the ASSERT at each call
  // then stops the test.
  const auto click = [&](int entry) {
    auto clicked = click_tray_item((*program)->pid(), (*menu)[entry].id);
    EXPECT_TRUE(clicked) << (*menu)[entry].label << ": " << clicked.error() << "\n"
                         << read_file(DesktopEnvironment::sandbox()->root() / "autostart.log");
    return clicked.has_value();
  };
  ASSERT_TRUE(click(0));
  EXPECT_TRUE(wait_for_window(
                  kTitle, [](auto s) { return s.viewable; }, 10s)
                  .viewable);
  ASSERT_TRUE(click(1));
  EXPECT_FALSE(wait_for_window(
                   kTitle, [](auto s) { return !s.viewable; }, 10s)
                   .viewable);
  ASSERT_TRUE(click(2));
  EXPECT_EQ((*program)->wait_for_exit(20s), 0);
}

// A second start while the first copy is still starting (it holds the
// instance, its shell is not set up yet) is not lost: the hidden window shows
// once the shell is up.
TEST(DesktopShell, ShowsTheWindowForASecondStartDuringItsOwnStartUp) {
  const auto socket = DesktopEnvironment::sandbox()->root() / "runtime" / "pellox.sock";
  // The socket file is the sign that a copy holds the instance. One left by an earlier copy would
  // end the wait below before the new copy has got that far.
  std::filesystem::remove(socket);
  auto first = ChildProcess::start({kProgram, "--autostart"},
                                   DesktopEnvironment::sandbox()->root() / "starting.log");
  ASSERT_TRUE(first) << first.error();
  // Looks every 5 ms, not every 100 as elsewhere, to start the second copy in the short time
  // between the socket's appearance and the end of the first copy's start-up.
  for (int i = 0; i < 2000 && !std::filesystem::exists(socket); ++i) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(std::filesystem::exists(socket)) << "the first copy never held the instance";
  auto second =
      ChildProcess::start({kProgram}, DesktopEnvironment::sandbox()->root() / "second-early.log");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)->wait_for_exit(20s), 0);
  // The first copy was started with --autostart, which doesn't show the window by itself, so a
  // visible window can only come from the second start.
  EXPECT_TRUE(wait_for_window(
                  kTitle, [](auto s) { return s.viewable; }, 20s)
                  .viewable);

  // The menu is needed here only to end the first copy through its Quit entry, so that the next
  // test finds none running.
  std::expected<std::vector<TrayItem>, std::string> menu = std::unexpected("not asked");
  for (int i = 0; i < 100; ++i) {
    menu = tray_menu((*first)->pid());
    if (menu && menu->size() == 3) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(menu && menu->size() == 3);
  ASSERT_TRUE(click_tray_item((*first)->pid(), (*menu)[2].id));
  EXPECT_EQ((*first)->wait_for_exit(20s), 0);
}

TEST(DesktopShell, StartsHiddenForAutostartWhereATrayHostShowsTheIcon) {
  // The host must be there before the program starts, as its presence decides between a hidden and
  // a minimised window. It goes away at the end of the test, after the program, which is declared
  // later and so destroyed first.
  auto host = TrayHost::start();
  ASSERT_TRUE(host) << host.error();
  auto program = ChildProcess::start({kProgram, "--autostart"},
                                     DesktopEnvironment::sandbox()->root() / "tray-autostart.log");
  ASSERT_TRUE(program) << program.error();
  // The indicator registers once the program is up: a minute on a busy two-core machine.
  for (int i = 0; i < 1200 && (*host)->items().empty(); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_EQ((*host)->items().size(), 1u) << "the indicator registers with the watcher";
  // Up and running, with the window never shown, not even minimised.
  std::this_thread::sleep_for(1500ms);
  // Read once after the pause and not polled: a poll for "not shown" would be content at once,
  // before a late window could appear.
  const auto state = window_state(kTitle);
  EXPECT_FALSE(state.viewable);
  EXPECT_FALSE(state.iconic);

  auto menu = tray_menu((*program)->pid());
  ASSERT_TRUE(menu) << menu.error();
  ASSERT_EQ(menu->size(), 3u);
  ASSERT_TRUE(click_tray_item((*program)->pid(), (*menu)[2].id));
  EXPECT_EQ((*program)->wait_for_exit(20s), 0);
}

TEST(DesktopShell, ClosesToTheTrayWhereATrayHostShowsTheIcon) {
  auto host = TrayHost::start();
  ASSERT_TRUE(host) << host.error();
  auto program =
      ChildProcess::start({kProgram}, DesktopEnvironment::sandbox()->root() / "tray.log");
  ASSERT_TRUE(program) << program.error();
  // The indicator registers once the program is up: a minute on a busy two-core machine.
  for (int i = 0; i < 1200 && (*host)->items().empty(); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_EQ((*host)->items().size(), 1u) << "the indicator registers with the watcher";
  // Copied, because items() returns a new vector that is gone at the end of this statement.
  const TrayHost::Item item = (*host)->items()[0];
  // A failed read compares unequal to any text, so these two lines also check that the properties
  // can be read.
  EXPECT_EQ(tray_item_text(item, "Id"), "pellox-tray");
  EXPECT_EQ(tray_item_text(item, "Title"), "Pellox \u2014 remote desktop");
  // The window has to be up first, or the wait for it to vanish after the close would be met at
  // once.
  ASSERT_TRUE(wait_for_window(
                  kTitle, [](auto s) { return s.viewable; }, 10s)
                  .viewable);

  // With the icon on show, closing hides the window: no longer mapped, and
  // not merely minimised.
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(request_close(kTitle));
  auto state = wait_for_window(
      kTitle, [](auto s) { return !s.viewable; }, 10s);
  EXPECT_FALSE(state.viewable);
  // Tells hiding from minimising: in both the window is no longer viewable, but only a minimised
  // one is iconic.
  EXPECT_FALSE(state.iconic);
  // With no time to wait this only asks for the state, and none means still running.
  EXPECT_FALSE((*program)->wait_for_exit(0ms)) << "closing keeps the program running";

  // A middle click on the icon picks "Show Pellox"; it shows, restores and
  // focuses the window, and a second one leaves it so.
  for (int click = 0; click < 2; ++click) {
    ASSERT_TRUE(activate_tray_item(item, "SecondaryActivate"));
    state = wait_for_window(
        kTitle, [](auto s) { return s.viewable && s.active; }, 10s);
    EXPECT_TRUE(state.viewable) << click;
    EXPECT_TRUE(state.active) << click;
  }

  auto menu = tray_menu((*program)->pid());
  ASSERT_TRUE(menu) << menu.error();
  ASSERT_EQ(menu->size(), 3u);
  const auto quit = click_tray_item((*program)->pid(), (*menu)[2].id);
  ASSERT_TRUE(quit) << quit.error();
  EXPECT_EQ((*program)->wait_for_exit(20s), 0);
}

// The program as it ships takes no test switch and carries no test hook: no
// page script can end it or choose the key that installs code.
TEST(DesktopShell, TheShippedProgramRefusesTheTestHooks) {
  const auto log = DesktopEnvironment::sandbox()->root() / "shipped.log";
  auto program = ChildProcess::start({kShippedProgram, "--automation"}, log);
  ASSERT_TRUE(program) << program.error();
  // The switch is refused with exit code 2 and a message, so the program ends by itself before
  // there is any window to close.
  EXPECT_EQ((*program)->wait_for_exit(20s), 2);
  EXPECT_NE(
      read_file(log).find("[Pellox] --automation is a test switch: this build has no test hooks"),
      std::string::npos)
      << read_file(log);
  const std::string image = read_file(kShippedProgram);
  // An unreadable file gives an empty text, in which none of the names below would be found, and
  // every check would pass.
  ASSERT_FALSE(image.empty());
  // Searches the bytes of the binary for texts that belong to the hook: its handler's name, one of
  // its requests and one of its messages.
  for (const char* hook : {"pelloxTest", "update-feed", "unknown test request"}) {
    EXPECT_EQ(image.find(hook), std::string::npos) << hook;
  }
  // The counter-check: the same search does find the handler's name in the test program, so not
  // finding it in the shipped one means something.
  EXPECT_NE(read_file(kProgram).find("pelloxTest"), std::string::npos)
      << "the tests' program has them";
}

}  // namespace
}  // namespace pellox::test
