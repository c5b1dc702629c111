// Two installations, A (the host) and B (the viewer), each a whole program in
// a network namespace of its own, driven through their pages as a person
// would: found on the network, connected by address and by ID, the picture
// and the input between them, A's other monitor, clipboards, files, stopping,
// a dropped link and an update. One set-up for all; the cases run in order
// and each leaves the two as the next one expects (B not connected, unless a
// case says so).

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "fakes/minisign_signer.h"
#include "fakes/update_feed_fake.h"
#include "support/whole_program/installation_pair.h"

namespace pellox::test {
namespace {

using namespace std::chrono_literals;

// B's screen, and A's primary monitor, the one A shares from the start.
constexpr int kWidth = 1024;
constexpr int kHeight = 768;
const XvfbMonitor kMainMonitor{"MAIN-1", 0, 0, kWidth, kHeight, true};
// Beside it, of another size: B's canvas takes the size of the monitor it shows.
const XvfbMonitor kSideMonitor{"SIDE-2", kWidth, 0, 800, 600, false};
constexpr int kColumns = 4;
constexpr int kRows = 3;
const std::vector<Rgb> kPattern = {
    {200, 40, 40},   {40, 200, 40}, {40, 40, 200}, {220, 220, 40}, {40, 220, 220}, {220, 40, 220},
    {250, 250, 250}, {20, 20, 20},  {250, 140, 0}, {120, 60, 200}, {0, 120, 60},   {160, 160, 160}};
// The same colours in other cells.
const std::vector<Rgb> kSidePattern = {
    {220, 40, 220},  {250, 250, 250}, {20, 20, 20},  {250, 140, 0}, {120, 60, 200}, {0, 120, 60},
    {160, 160, 160}, {200, 40, 40},   {40, 200, 40}, {40, 40, 200}, {220, 220, 40}, {40, 220, 220}};

// The picture on B's remote-screen canvas: the canvas of the size of A's shared monitor.
const char* const kCanvasPixels = R"JS(
const [points, width, height] = arguments;
const canvas = [...document.querySelectorAll('canvas')]
    .find((c) => c.width === width && c.height === height && c.offsetWidth > 0);
if (!canvas) return null;
const probe = window.__e2eProbe || (window.__e2eProbe = document.createElement('canvas'));
probe.width = 1;
probe.height = 1;
const ctx = probe.getContext('2d', {willReadFrequently: true});
return points.map(([x, y]) => {
  ctx.drawImage(canvas, x, y, 1, 1, 0, 0, 1, 1);
  const d = ctx.getImageData(0, 0, 1, 1).data;
  return [d[0], d[1], d[2]];
});
)JS";

// From now on, on every animation frame, B's page looks at one pixel of the
// remote screen and keeps the wall-clock time when it first has the colour.
const char* const kWatchPixel = R"JS(
const [x, y, r, g, b, width, height] = arguments;
window.__e2eShownAt = 0;
const probe = document.createElement('canvas');
probe.width = 1;
probe.height = 1;
const ctx = probe.getContext('2d', {willReadFrequently: true});
const look = () => {
  const canvas = [...document.querySelectorAll('canvas')]
      .find((c) => c.width === width && c.height === height && c.offsetWidth > 0);
  if (canvas) {
    ctx.drawImage(canvas, x, y, 1, 1, 0, 0, 1, 1);
    const d = ctx.getImageData(0, 0, 1, 1).data;
    if (Math.abs(d[0] - r) <= 24 && Math.abs(d[1] - g) <= 24 && Math.abs(d[2] - b) <= 24) {
      window.__e2eShownAt = Date.now();
      return;
    }
  }
  requestAnimationFrame(look);
};
requestAnimationFrame(look);
)JS";

// Where on the page a pixel of the remote frame is shown.
const char* const kFrameToClient = R"JS(
const [x, y, width, height] = arguments;
const canvas = [...document.querySelectorAll('canvas')]
    .find((c) => c.width === width && c.height === height && c.offsetWidth > 0);
if (!canvas) return null;
const box = canvas.getBoundingClientRect();
const scale = Math.min(box.width / width, box.height / height);
const left = box.left + (box.width - width * scale) / 2;
const top = box.top + (box.height - height * scale) / 2;
return [left + (x + 0.5) * scale, top + (y + 0.5) * scale];
)JS";

struct World {
  std::unique_ptr<InstallationPair> pair;
  std::string id_a, password_a;
};

World* g_world = nullptr;

// Whether the page runs an animation that repeats without end (an expression).
const char* const kRepeatingAnimation =
    "document.getAnimations().some((x) => x.effect && "
    "x.effect.getComputedTiming().iterations === Infinity)";

const char* const kTestHook = R"JS(
const done = arguments[arguments.length - 1];
window.webkit.messageHandlers.pelloxTest.postMessage(arguments[0])
  .then((v) => done({ok: v}), (e) => done({err: String(e && e.message)}));
)JS";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::expected<void, std::string> wait_for_file(const std::filesystem::path& path,
                                               const std::string& content) {
  for (int i = 0; i < 200; ++i) {
    if (std::filesystem::exists(path) && read_file(path) == content) return {};
    std::this_thread::sleep_for(100ms);
  }
  if (!std::filesystem::exists(path)) return std::unexpected(path.string() + " never arrived");
  return std::unexpected(path.string() + " holds " + std::to_string(read_file(path).size()) +
                         " bytes, not the " + std::to_string(content.size()) + " sent");
}

// Another program that copies `data` as `target` on the X server `display`
// and owns the clipboard until it is ended.
std::expected<std::unique_ptr<ChildProcess>, std::string> copy_to_clipboard(
    Installation& on, const std::string& target, const std::string& data) {
  static int copies = 0;
  const auto file =
      std::filesystem::temp_directory_path() /
      ("pellox-e2e-copy-" + std::to_string(::getpid()) + "-" + std::to_string(++copies));
  std::ofstream(file, std::ios::binary) << data;
  auto owner = ChildProcess::start(
      {"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", file.string()}, {},
      on.launch());
  // xclip has read the file once it owns the clipboard.
  std::this_thread::sleep_for(500ms);
  std::filesystem::remove(file);
  return owner;
}

// What a program that pastes `target` gets on `display`.
std::string paste(Installation& on, const std::string& target) {
  static int pastes = 0;
  const auto file =
      std::filesystem::temp_directory_path() /
      ("pellox-e2e-paste-" + std::to_string(::getpid()) + "-" + std::to_string(++pastes));
  auto child = ChildProcess::start({"xclip", "-o", "-selection", "clipboard", "-t", target}, file,
                                   on.launch());
  std::string data;
  if (child && (*child)->wait_for_exit(5s) == 0) data = read_file(file);
  std::filesystem::remove(file);
  return data;
}

// How often a wait for the other side's clipboard looks, 250 ms apart: the
// watchers poll, and a busy machine stretches every step.
constexpr int kClipboardPolls = 120;

std::expected<void, std::string> wait_for_clipboard(Installation& on, const std::string& target,
                                                    const std::string& expected) {
  std::string last;
  for (int i = 0; i < kClipboardPolls; ++i) {
    last = paste(on, target);
    if (last == expected) return {};
    std::this_thread::sleep_for(250ms);
  }
  return std::unexpected("the clipboard of " + on.display() + " holds \"" + last.substr(0, 80) +
                         "\"");
}

struct Picture {
  unsigned width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const Picture&) const = default;
};

std::optional<Picture> decode_png(const std::string& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  Picture picture{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return picture;
}

// A small opaque picture: `colour` with a gradient across it.
std::string test_png(const Rgb& colour) {
  Picture picture{64, 48, {}};
  for (unsigned y = 0; y < picture.height; ++y) {
    for (unsigned x = 0; x < picture.width; ++x) {
      picture.rgba.insert(picture.rgba.end(), {static_cast<std::uint8_t>(colour.r),
                                               static_cast<std::uint8_t>(colour.g + x),
                                               static_cast<std::uint8_t>(colour.b + y), 255});
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = picture.width;
  image.height = picture.height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, picture.rgba.data(), 0, nullptr);
  std::string png(size, '\0');
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, picture.rgba.data(), 0, nullptr)) {
    return {};
  }
  png.resize(size);
  return png;
}

// The same picture (whatever the encoder) pasted as a PNG on `display`.
std::expected<void, std::string> wait_for_clipboard_image(Installation& on,
                                                          const std::string& png) {
  const auto wanted = decode_png(png);
  if (!wanted) return std::unexpected("the test's own picture does not decode");
  std::string last;
  for (int i = 0; i < kClipboardPolls; ++i) {
    last = paste(on, "image/png");
    const auto got = decode_png(last);
    if (got && *got == *wanted) return {};
    std::this_thread::sleep_for(250ms);
  }
  return std::unexpected("no such picture on the clipboard of " + on.display() + " (" +
                         std::to_string(last.size()) + " bytes there)");
}

// Whether the network namespace of process `pid` has a TCP socket listening on `port`.
bool listening(pid_t pid, int port) {
  std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local.ends_with(wanted) && state == "0A") return true;
  }
  return false;
}

std::string running_file(pid_t pid) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
}

template <typename T>
::testing::AssertionResult ok(const std::expected<T, std::string>& result) {
  if (result) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << result.error();
}

class TwoInstallations : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_world = new World();
    InstallationPairOptions options;
    options.width_a = kSideMonitor.x + kSideMonitor.width;
    options.monitors_a = {kMainMonitor, kSideMonitor};
    auto pair = InstallationPair::start(options);
    if (pair) {
      g_world->pair = std::move(*pair);
    } else {
      setup_error() = pair.error();
    }
  }
  static void TearDownTestSuite() {
    delete g_world;
    g_world = nullptr;
  }
  static std::string& setup_error() {
    static std::string error;
    return error;
  }

  void SetUp() override { ASSERT_TRUE(setup_error().empty()) << setup_error(); }

  Installation& a() { return g_world->pair->a(); }
  Installation& b() { return g_world->pair->b(); }
  ScreenProbe& screen_a() { return g_world->pair->screen_a(); }
  ScreenProbe& screen_b() { return g_world->pair->screen_b(); }
  NetworkPair& network() { return g_world->pair->network(); }

  // In the monitor's own pixels, as its frame has them.
  static std::pair<int, int> cell_centre(const XvfbMonitor& monitor, int index) {
    const int cell_width = monitor.width / kColumns, cell_height = monitor.height / kRows;
    return {(index % kColumns) * cell_width + cell_width / 2,
            (index / kColumns) * cell_height + cell_height / 2};
  }

  std::optional<std::vector<Rgb>> canvas_pixels(const XvfbMonitor& monitor,
                                                const std::vector<std::pair<int, int>>& points) {
    Json list = Json::array();
    for (const auto& [x, y] : points) list.push_back({x, y});
    auto answer = b().run(kCanvasPixels, Json::array({list, monitor.width, monitor.height}));
    if (!answer || !answer->is_array()) return std::nullopt;
    std::vector<Rgb> pixels;
    for (const auto& p : *answer)
      pixels.push_back({p[0].get<int>(), p[1].get<int>(), p[2].get<int>()});
    return pixels;
  }

  // Waits until B's canvas shows what A's monitor holds at the centre of
  // every cell of the pattern; the mismatches of the last look otherwise.
  std::string wait_for_same_picture(const XvfbMonitor& monitor, std::chrono::milliseconds timeout) {
    std::vector<std::pair<int, int>> points;
    for (int i = 0; i < kColumns * kRows; ++i) points.push_back(cell_centre(monitor, i));
    std::string mismatch;
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
      mismatch.clear();
      const auto shown = canvas_pixels(monitor, points);
      if (!shown) {
        mismatch = "no remote-screen canvas of " + std::to_string(monitor.width) + "x" +
                   std::to_string(monitor.height);
      } else {
        for (std::size_t i = 0; i < points.size(); ++i) {
          const Rgb on_a =
              screen_a().pixel(monitor.x + points[i].first, monitor.y + points[i].second);
          if (!(*shown)[i].near(on_a, 24)) {
            mismatch += " cell " + std::to_string(i) + ": A " + on_a.text() + ", B " +
                        (*shown)[i].text() + ";";
          }
        }
      }
      if (mismatch.empty()) return "";
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < end);
    return mismatch;
  }

  // B is connected and draws the picture of A's monitor.
  void expect_b_shows_a(const XvfbMonitor& monitor = kMainMonitor) {
    screen_a().raise_and_focus();
    const std::string mismatch = wait_for_same_picture(monitor, 30s);
    EXPECT_EQ(mismatch, "") << b().text();
  }

  void disconnect_b() {
    ASSERT_TRUE(ok(b().click("Disconnect")));
    EXPECT_TRUE(ok(b().wait_for("return !document.body.innerText.includes('Disconnect');", 10s)));
  }
};

TEST_F(TwoInstallations, FindsTheHostOnTheNetworkAndConnectsByAddressWithItsConsent) {
  World& w = *g_world;
  ASSERT_TRUE(ok(a().wait_for_text("Online — ready for connections", 30s)));
  auto id = a().call("get_pellox_id");
  ASSERT_TRUE(id && id->is_string()) << (id ? id->dump() : id.error());
  w.id_a = id->get<std::string>();
  auto password = a().call("get_unattended_password");
  ASSERT_TRUE(password && password->is_string() && !password->get<std::string>().empty());
  w.password_a = password->get<std::string>();

  // A's announcement crossed the link as a broadcast and B lists it.
  const std::string row = w.id_a + " · " + network().address(NetworkPair::A);
  ASSERT_TRUE(ok(b().wait_for_text("On your network", 20s)));
  EXPECT_TRUE(ok(b().wait_for_text(row, 5s)));
  EXPECT_TRUE(ok(b().wait_for_text("Alpha", 1s)));

  screen_a().show_pattern(kMainMonitor, kColumns, kRows, kPattern);
  ASSERT_TRUE(ok(connect_by_address(b(), network().address(NetworkPair::A), w.password_a)));
  ASSERT_TRUE(ok(allow_connection(a())));
  expect_b_shows_a();
  // While B watches, A's page draws nothing that repeats by itself: each such
  // frame would cost A's engine and reach B as a change of A's screen.
  EXPECT_TRUE(ok(a().wait_for(std::string("return !") + kRepeatingAnimation + ";", 10s)))
      << "A's page still animates while watched";

  // A change on A's screen reaches B's canvas within half a second: the
  // quickest of three, as other programs may hold the machine's cores. B's
  // page notes the wall-clock time of the first frame that shows it, so the
  // test's own polling adds nothing.
  const auto [x, y] = cell_centre(kMainMonitor, 5);
  long best = 10000;
  for (const Rgb& colour : {Rgb{10, 90, 250}, Rgb{250, 90, 10}, Rgb{90, 250, 10}}) {
    ASSERT_TRUE(ok(b().run(kWatchPixel, Json::array({x, y, colour.r, colour.g, colour.b,
                                                     kMainMonitor.width, kMainMonitor.height}))));
    screen_a().fill(x - 60, y - 60, 120, 120, colour);
    const auto changed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    auto shown = b().wait_for("return window.__e2eShownAt;", 5s);
    ASSERT_TRUE(ok(shown)) << "the change never arrived";
    best = std::min(best, static_cast<long>(shown->get<double>()) - changed.count());
  }
  EXPECT_LE(best, 500);
  RecordProperty("screen_change_to_canvas_ms", static_cast<int>(best));

  // B's pointer over its canvas moves A's pointer to the same frame pixel;
  // its click and key arrive on A's screen.
  ASSERT_TRUE(b().run(
      "window.__e2eMoves = []; window.addEventListener('mousemove', "
      "(e) => window.__e2eMoves.push([e.clientX, e.clientY, e.screenX, e.screenY]), true);"));
  screen_b().move_pointer(kWidth / 2, kHeight / 2);
  auto moved = b().wait_for("return window.__e2eMoves.at(-1);", 5s);
  ASSERT_TRUE(moved) << moved.error();
  const int offset_x = kWidth / 2 - (*moved)[0].get<int>();
  const int offset_y = kHeight / 2 - (*moved)[1].get<int>();
  const int target_x = 300, target_y = 200;
  auto client = b().run(kFrameToClient,
                        Json::array({target_x, target_y, kMainMonitor.width, kMainMonitor.height}));
  ASSERT_TRUE(client && client->is_array());
  screen_a().take_input();
  screen_b().move_pointer(static_cast<int>((*client)[0].get<double>()) + offset_x,
                          static_cast<int>((*client)[1].get<double>()) + offset_y);
  PointerAt at{};
  for (int i = 0; i < 50; ++i) {
    at = screen_a().pointer();
    if (std::abs(at.x - target_x) <= 2 && std::abs(at.y - target_y) <= 2) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_NEAR(at.x, target_x, 2);
  EXPECT_NEAR(at.y, target_y, 2);

  screen_a().raise_and_focus();
  screen_b().click(1);
  screen_b().press_key("k");
  WindowInput input;
  for (int i = 0; i < 50 && (input.clicks.empty() || input.keys.empty()); ++i) {
    std::this_thread::sleep_for(100ms);
    const WindowInput more = screen_a().take_input();
    input.clicks.insert(input.clicks.end(), more.clicks.begin(), more.clicks.end());
    input.keys.insert(input.keys.end(), more.keys.begin(), more.keys.end());
  }
  ASSERT_FALSE(input.clicks.empty()) << "no click arrived on A";
  EXPECT_EQ(input.clicks[0].button, 1u);
  EXPECT_NEAR(input.clicks[0].x, target_x, 2);
  EXPECT_NEAR(input.clicks[0].y, target_y, 2);
  EXPECT_EQ(input.keys, std::vector<std::string>{"k"});
}

TEST_F(TwoInstallations, SwitchesToTheHostsOtherMonitorAndBack) {
  // B is still connected from the first case; A shows something else on
  // its other monitor. The switcher sits under the remote screen, in the
  // home view.
  screen_a().show_pattern(kSideMonitor, kColumns, kRows, kSidePattern);
  ASSERT_TRUE(ok(b().click("⤓ Minimize")));
  ASSERT_TRUE(ok(b().click("Settings")));
  ASSERT_TRUE(ok(b().click("SIDE-2 (800×600)")));
  expect_b_shows_a(kSideMonitor);
  // Back to the primary one: a sharing keeps its monitor for the viewers after this one.
  ASSERT_TRUE(ok(b().click("★ MAIN-1 (1024×768)")));
  expect_b_shows_a(kMainMonitor);
}

TEST_F(TwoInstallations, StoppingOnTheViewerSideShowsOnTheHost) {
  ASSERT_NO_FATAL_FAILURE(disconnect_b());
  ASSERT_TRUE(ok(a().click("Settings")));
  EXPECT_TRUE(ok(a().wait_for_text("[host] viewer link closed", 10s)));
  ASSERT_TRUE(ok(a().click("Home")));
  // With no viewer left, the "Online" dot pulses again.
  EXPECT_TRUE(ok(a().wait_for(std::string("return ") + kRepeatingAnimation + ";", 10s)));
}

TEST_F(TwoInstallations, ConnectsByIdThroughTheRelay) {
  World& w = *g_world;
  ASSERT_FALSE(w.id_a.empty()) << "needs the first case";
  const std::size_t pairings_before = g_world->pair->relay_pairings();
  ASSERT_TRUE(ok(connect_by_id(b(), w.id_a, w.password_a)));
  ASSERT_TRUE(ok(allow_connection(a())));
  expect_b_shows_a();
  EXPECT_EQ(g_world->pair->relay_pairings(), pairings_before + 1)
      << "the viewer came through the relay";
}

TEST_F(TwoInstallations, KeepsTheClipboardsInStepForTextAndImages) {
  struct Copy {
    Installation* from;
    Installation* to;
    const char* name;
  };
  for (const Copy& copy : {Copy{&a(), &b(), "A"}, Copy{&b(), &a(), "B"}}) {
    const std::string text =
        std::string("copied on ") + copy.name + " " + std::to_string(::getpid());
    auto owner = copy_to_clipboard(*copy.from, "UTF8_STRING", text);
    ASSERT_TRUE(ok(owner));
    EXPECT_TRUE(ok(wait_for_clipboard(*copy.to, "UTF8_STRING", text))) << "from " << copy.name;
  }
  for (const Copy& copy : {Copy{&a(), &b(), "A"}, Copy{&b(), &a(), "B"}}) {
    const std::string png = test_png(copy.from == &a() ? Rgb{200, 10, 10} : Rgb{10, 10, 200});
    auto owner = copy_to_clipboard(*copy.from, "image/png", png);
    ASSERT_TRUE(ok(owner));
    EXPECT_TRUE(ok(wait_for_clipboard_image(*copy.to, png))) << "from " << copy.name;
  }
}

TEST_F(TwoInstallations, SendsAFileDroppedOnTheViewerToTheHost) {
  const auto file = b().root() / "from viewer.txt";
  const std::string content = "a file from B, " + std::to_string(::getpid()) + "\n";
  std::ofstream(file) << content;
  ASSERT_TRUE(ok(b().drop_files({file})));
  EXPECT_TRUE(ok(wait_for_file(a().received() / "from viewer.txt", content)));
  ASSERT_TRUE(ok(b().click("📁 Files")));
  EXPECT_TRUE(ok(b().wait_for_text("📁 File transfer", 5s)));
  EXPECT_TRUE(ok(b().wait_for_text("from viewer.txt", 5s)));
}

TEST_F(TwoInstallations, StoppingOnTheHostSideShowsOnTheViewer) {
  ASSERT_TRUE(ok(b().record_texts()));
  ASSERT_TRUE(ok(a().click("Settings")));
  ASSERT_TRUE(ok(a().click("■ Stop sharing")));
  EXPECT_TRUE(ok(a().wait_for_text("Sharing stopped — others can no longer connect.", 10s)));
  // B loses the link after video, tries once more through the relay, and
  // gives up with the relay's refusal: no host is registered there any more.
  EXPECT_TRUE(ok(b().seen("Connection lost — reconnecting (attempt 1/5)…", 15s)));
  EXPECT_TRUE(ok(b().seen("Connection failed: host not online", 15s)));
  ASSERT_TRUE(ok(b().click("Settings")));
  EXPECT_TRUE(ok(b().wait_for_text("⚠ dropped after connecting: link error: early eof", 5s)));
  EXPECT_TRUE(ok(b().wait_for_text("✗ connect failed: host not online", 5s)));
}

TEST_F(TwoInstallations, SendsAFileDroppedOnTheHostThatHostsByHandAndSurvivesADroppedLink) {
  World& w = *g_world;
  ASSERT_TRUE(ok(a().click("Settings")));
  ASSERT_TRUE(ok(b().click("Settings")));
  ASSERT_TRUE(ok(a().click("▶ Start Hosting")));
  ASSERT_TRUE(ok(a().wait_for_text("— waiting for viewers", 15s)));
  // B shows its failed connection's error for a while; then it is idle again.
  ASSERT_TRUE(ok(b().click("Direct (IP)", 20s)));
  ASSERT_TRUE(ok(b().type("127.0.0.1:7878 or 192.168.1.42:7878",
                          network().address(NetworkPair::A) + ":7878")));
  ASSERT_TRUE(ok(b().type("PIN", w.password_a)));
  ASSERT_TRUE(ok(b().click("Connect as Viewer")));
  ASSERT_TRUE(ok(allow_connection(a())));
  expect_b_shows_a();
  ASSERT_TRUE(ok(a().wait_for_text("1 viewer connected.", 10s)));

  const auto file = a().root() / "from host.bin";
  std::string content(300 * 1024, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + 3);
  std::ofstream(file, std::ios::binary) << content;
  ASSERT_TRUE(ok(a().drop_files({file})));
  EXPECT_TRUE(ok(wait_for_file(b().received() / "from host.bin", content)));

  // The link goes away for longer than the viewer waits for a frame, then
  // comes back: B says the host's screen paused, then follows it again.
  ASSERT_TRUE(ok(network().set_link(false)));
  EXPECT_TRUE(ok(b().wait_for_text("Host screen paused", 10s)));
  ASSERT_TRUE(ok(network().set_link(true)));
  EXPECT_TRUE(
      ok(b().wait_for("return !document.body.innerText.includes('Host screen paused');", 30s)));
  screen_a().fill(0, 0, kWidth, kHeight / kRows, Rgb{0, 0, 0});
  screen_a().show_pattern(kMainMonitor, kColumns, kRows, kPattern);
  expect_b_shows_a();
  ASSERT_NO_FATAL_FAILURE(disconnect_b());
  ASSERT_TRUE(ok(a().click("■ Stop Hosting")));
}

TEST_F(TwoInstallations, InstallsASignedUpdateFromTheFeedAndRestarts) {
  World& w = *g_world;
  ASSERT_TRUE(ok(b().wait_for("return !document.body.innerText.includes('Disconnect');", 1s)))
      << "B must not be connected: the picture below must come from the updated program";
  MinisignSigner signer;
  std::unique_ptr<UpdateFeedFake> feed;
  {
    InNamespace in_a(network().path(NetworkPair::A));
    ASSERT_TRUE(in_a.entered());
    feed = std::make_unique<UpdateFeedFake>();
  }
  // The new version: the program itself with a mark at its end.
  std::string package = read_file(a().program());
  ASSERT_FALSE(package.empty());
  const std::string mark = "pellox e2e update " + std::to_string(::getpid());
  package += mark;
  UpdateFeedAnswer package_answer;
  package_answer.body = package;
  package_answer.content_type = "application/octet-stream";
  const std::string url = feed->add_package("pellox-0.2.0", package_answer);
  UpdateFeedAnswer manifest;
  manifest.body =
      Json{{"version", "0.2.0"},
           {"notes", "end-to-end"},
           {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signer.sign(package)}}}}}}
          .dump();
  feed->set_manifest(manifest);
  const pid_t before = program_pid(a().program());
  ASSERT_GT(before, 0);
  // Unattended from its next start: the updated program is then tried as a
  // host with no one to click Allow.
  ASSERT_TRUE(ok(a().call("set_ask_consent", {{"value", false}})));

  auto pointed =
      a().driver().execute_async(kTestHook, Json::array({{{"op", "update-feed"},
                                                          {"endpoint", feed->manifest_url()},
                                                          {"pubkey", signer.public_key_base64()},
                                                          {"ca_file", feed->ca_file()}}}));
  ASSERT_TRUE(ok(pointed));
  ASSERT_TRUE(ok(a().run("location.reload();")));
  ASSERT_TRUE(ok(a().wait_for_text("Update available", 20s)));
  EXPECT_TRUE(ok(a().wait_for_text("Pellox 0.2.0 is ready", 1s)));
  ASSERT_TRUE(ok(a().click("Install & restart")));

  // The file is the new one, and the same process runs it now, its window
  // shown again.
  bool restarted = false;
  for (int i = 0; i < 200 && !restarted; ++i) {
    std::this_thread::sleep_for(100ms);
    restarted =
        read_file(a().program()).ends_with(mark) && running_file(before) == a().program().string();
  }
  EXPECT_TRUE(restarted) << "the program runs " << running_file(before);
  EXPECT_TRUE(a().window_shown(30s));
  bool hosting = false;
  for (int i = 0; i < 200 && !hosting; ++i) {
    hosting = listening(before, 7878);
    if (!hosting) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(hosting) << "the updated program never listened on 7878";

  // The updated program shares again: B connects to it and sees its screen.
  ASSERT_TRUE(ok(b().click("Home")));
  ASSERT_TRUE(
      ok(b().wait_for_text("Share your address + password to let someone control this PC.", 5s)));
  ASSERT_TRUE(ok(connect_by_address(b(), network().address(NetworkPair::A), w.password_a)));
  expect_b_shows_a();
}

}  // namespace
}  // namespace pellox::test
