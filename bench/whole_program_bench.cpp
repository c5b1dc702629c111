// The whole program from the host's screen to the viewer's page: two
// installations (host A, viewer B), each with its own X server, window
// manager, session bus and folders, either in two network namespaces joined
// by a veth pair or both on one namespace's loopback. A scene plays on A's
// screen with a numbered stamp; B's page reads the stamp on every animation
// frame after the viewer has drawn, which gives the frames drawn per second
// and the time from A's screen to B's paint. CPU comes from /proc (A's
// program, its X server and its web engine's processes; B's program and its
// web engine's processes), bytes from A's
// interface. Beside each veth case, ffmpeg grabs the same screen into MJPEG
// at the same size, the reference a user could pick instead. Beside the
// moving window and the full-screen change, in interleaved rounds, a bare
// page in B's web engine (bare_page) shows what that engine itself draws.
// On a shaped link (tbf at 2 Mbit/s, LAN or through the relay with only its
// leg towards B slow), the page's own figures beside the picture's age when
// the page gets it, the round trip the page shows and the path's own.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include <fcntl.h>
#include <sched.h>

#include "e2e/link/path_probe.h"
#include "process_usage.h"
#include "screen_scenes.h"
#include "support/whole_program/installation_pair.h"

namespace pellox::bench {
namespace {

using namespace std::chrono_literals;
using test::Installation;
using test::InstallationPair;
using test::Json;

constexpr auto kWarmUp = 2s;
constexpr auto kMeasured = 4s;
// The viewer's window; the host's screen is the placement's.
constexpr int kViewerWidth = 1920, kViewerHeight = 1080;
// ffmpeg's MJPEG scale (2-31) whose frames of the full-screen scene come
// nearest in size to the host's JPEG at the quality its stream settles at.
constexpr int kReferenceQscale = 2;
// Where the path's own round trip is echoed, on A's end of the veth.
constexpr std::uint16_t kPathProbePort = 7999;

struct Placement {
  const char* name;
  bool one_namespace;
  int width, height;
  const char* preset;               // the viewer's quality preset
  int scaled_width, scaled_height;  // what the preset leaves of the screen
  bool reference;
  std::vector<Scene> scenes;
  // tbf at this rate on A's end of the veth (towards B), and on B's end too
  // when `both_ways`; empty for an unshaped link.
  const char* rate = "";
  bool both_ways = false;
  // B reaches A by its ID through the relay on A's side, not at its address.
  bool relay = false;
  std::chrono::seconds measured = kMeasured;
};

// From now on B's page looks at the stamp on each animation frame (the
// renderer's own callback, asked for first, has drawn by then) and notes
// every new number with the wall-clock time, and counts the video packets
// it is handed while recording.
const char* const kWatchStamp = R"JS(
const [bits, x0, y0, size0, screenWidth] = arguments;
const s = window.__bench = {on: false, seen: [], packets: 0, jpeg: 0, bad: 0, last: -1, canvas: null,
  t: {}, born: new Map(), current: 0, lastEvent: 0, lastFrame: 0, probe: null,
  track: null, cell: 0, startedAt: 0};
// The stages of each picture on the page, timed while recording: the event's
// script (from capture on A, one clock on one machine), its Base64, the hand-off
// to the decode worker and back, the draws, the stamp's own read-back.
const note = (k, v) => { const b = window.__bench; if (b.on) (b.t[k] || (b.t[k] = [])).push(v); };
if (!window.__benchWrapped) {
  const original = window.__pelloxEvent;
  window.__pelloxEvent = (name, payload) => {
    const b = window.__bench;
    if (name === 'net-stats' && payload) note('pong', payload.latency_ms);
    if (name !== 'video-packet' || !b.on) return original(name, payload);
    b.packets++;
    const text = (payload && payload.data_base64) || '';
    b.jpeg += text.length * 3 / 4;
    const t0 = performance.now();
    if (b.lastEvent) note('event_gap', t0 - b.lastEvent);
    b.lastEvent = t0;
    note('capture_to_event', Date.now() - payload.timestamp_ms);
    b.born.set(text, payload.timestamp_ms);
    const r = original(name, payload);
    note('event_js', performance.now() - t0);
    return r;
  };
  const fromBase64 = Uint8Array.fromBase64;
  if (fromBase64) {
    Uint8Array.fromBase64 = (text, ...rest) => {
      const b = window.__bench;
      const t0 = performance.now();
      const r = fromBase64.call(Uint8Array, text, ...rest);
      note('base64', performance.now() - t0);
      b.current = b.born.get(text) || 0;
      b.born.delete(text);
      return r;
    };
  }
  // Each decode from its hand-off to the worker's reply (up to two run at
  // once, each worker counting its own ids).
  const post = Worker.prototype.postMessage;
  const sent = new WeakMap();
  const of = (w) => sent.get(w) || (sent.set(w, new Map()), sent.get(w));
  const handler = Object.getOwnPropertyDescriptor(Worker.prototype, 'onmessage');
  Object.defineProperty(Worker.prototype, 'onmessage', {
    configurable: true,
    get() { return handler.get.call(this); },
    set(f) {
      const w = this;
      handler.set.call(this, f && ((e) => {
        const id = e.data && e.data.id, at = of(w).get(id);
        if (at !== undefined) { note('decode_wall', performance.now() - at); of(w).delete(id); }
        return f(e);
      }));
    }});
  Worker.prototype.postMessage = function (...args) {
    const t0 = performance.now();
    if (args[0] && args[0].id !== undefined) of(this).set(args[0].id, t0);
    const r = post.apply(this, args);
    note('post', performance.now() - t0);
    return r;
  };
  const draw = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (source, ...rest) {
    const b = window.__bench;
    const t0 = performance.now();
    const r = draw.call(this, source, ...rest);
    const dt = performance.now() - t0;
    if (source instanceof ImageBitmap) {
      note('draw_backing', dt);
      if (b.current) note('capture_to_backing', Date.now() - b.current);
    } else if (this.canvas === b.probe) {
      note('readback_draw', dt);
    } else if (source instanceof HTMLCanvasElement) {
      note('present', dt);
    }
    return r;
  };
  window.__benchWrapped = true;
}
const probe = s.probe = document.createElement('canvas');
const ctx = probe.getContext('2d', {willReadFrequently: true});
const find = () => [...document.querySelectorAll('canvas')].filter((c) => c.offsetWidth > 0)
    .sort((p, q) => q.width * q.height - p.width * p.height)[0];
// One read of the stamp with its top-left corner at (x, y) on the host's
// screen: its number, or -1 where the cells there are no stamp.
const readAt = (c, k, x, y) => {
  const size = s.cell || size0;
  const w = Math.ceil(2 * bits * size * k), h = Math.max(1, Math.round(size * k));
  if (probe.width !== w || probe.height !== h) { probe.width = w; probe.height = h; }
  ctx.drawImage(c, Math.round(x * k), Math.round(y * k), w, h, 0, 0, w, h);
  const d = ctx.getImageData(0, 0, w, h).data;
  let value = 0, check = 0;
  for (let i = 0; i < 2 * bits; ++i) {
    const o = (Math.floor(h / 2) * w + Math.floor((i + 0.5) * size * k)) * 4;
    const bit = d[o] + d[o + 1] + d[o + 2] > 384 ? 1 : 0;
    if (i < bits) value = value * 2 + bit; else check = check * 2 + bit;
  }
  return (value ^ check) === (1 << bits) - 1 ? value : -1;
};
// A stamp that travels stands where the track says for its number: the
// numbers just after the last one read first, then the last one itself (no
// new picture), then further on, and then back from the scene's own step
// now (the page fell far behind or the scene started again).
const candidates = function* () {
  const n = Math.max(0, s.last);
  yield n + 1; yield n + 2; yield n + 3; yield n;
  for (let i = 4; i <= 30; ++i) yield n + i;
  if (s.startedAt) {
    const now = Math.floor((Date.now() - s.startedAt) * 60 / 1000);
    for (let i = 0; i <= 90; ++i) yield now - i;
  }
};
const look = () => {
  requestAnimationFrame(look);
  const t0 = performance.now();
  if (s.lastFrame) note('frame', t0 - s.lastFrame);
  s.lastFrame = t0;
  const c = s.canvas && s.canvas.isConnected ? s.canvas : (s.canvas = find());
  if (!c) return;
  const k = c.width / screenWidth;
  let value = -1;
  if (!s.track) {
    value = readAt(c, k, x0, y0);
  } else {
    for (const n of candidates()) {
      if (n < 0 || 2 * n + 1 >= s.track.length) continue;
      if (readAt(c, k, s.track[2 * n], s.track[2 * n + 1]) === n) { value = n; break; }
    }
  }
  note('readback', performance.now() - t0);
  if (value < 0) { s.bad++; return; }
  if (value !== s.last) {
    s.last = value;
    if (s.on) s.seen.push([value, Date.now()]);
  }
};
requestAnimationFrame(look);
return true;
)JS";

// A scene starts: where its stamp stands (a track of corners, or null for
// the fixed place), its cell and its start (wall clock, ms).
const char* const kShowScene =
    "const s = window.__bench; [s.track, s.cell, s.startedAt] = arguments; s.last = -1; "
    "return true;";

const char* const kStartRecording =
    "const s = window.__bench; s.seen = []; s.packets = 0; s.jpeg = 0; s.bad = 0; s.t = {}; "
    "s.born = new Map(); s.lastEvent = 0; s.lastFrame = 0; s.on = true; return true;";
const char* const kStopRecording =
    "const s = window.__bench; s.on = false; "
    "s.born = new Map(); const t = {}; "
    "for (const [k, v] of Object.entries(s.t)) { const o = [...v].sort((p, q) => p - q); "
    "t[k] = [o[Math.floor(o.length / 2)], v.reduce((p, q) => p + q, 0), v.length, "
    "o[Math.min(o.length - 1, Math.floor(o.length * 0.95))]]; } "
    "return {seen: s.seen, packets: s.packets, jpeg: s.jpeg, bad: s.bad, t};";

struct Usage {
  double host = 0, host_x = 0, host_engine = 0, viewer = 0, viewer_engine = 0;
  std::uint64_t sent = 0;
  std::chrono::steady_clock::time_point at;
};

// Two installations, B viewing A.
class Connected {
 public:
  static std::expected<std::unique_ptr<Connected>, std::string> start(const Placement& place) {
    std::unique_ptr<Connected> self(new Connected());
    self->place_ = place;
    test::InstallationPairOptions options;
    options.width_a = place.width;
    options.height_a = place.height;
    options.width_b = kViewerWidth;
    options.height_b = kViewerHeight;
    options.one_namespace = place.one_namespace;
    options.settings_a = {{"targetFps", 60}};
    options.settings_b = {{"autoHostOnStartup", false}, {"qualityPreset", place.preset}};
    auto pair = InstallationPair::start(options);
    if (!pair) return std::unexpected(pair.error());
    self->pair_ = std::move(*pair);
    Installation& a = self->pair_->a();
    Installation& b = self->pair_->b();
    if (auto shaped = self->shape(); !shaped) return std::unexpected(shaped.error());
    if (auto online = a.wait_for_text("Online — ready for connections", 30s); !online) {
      return std::unexpected(online.error());
    }
    auto password = a.call("get_unattended_password");
    if (!password || !password->is_string()) return std::unexpected("A has no password");
    auto id = a.call("get_pellox_id");
    if (!id || !id->is_string()) return std::unexpected("A has no Pellox ID");
    if (auto connected = place.relay ? test::connect_by_id(b, id->get<std::string>(),
                                                           password->get<std::string>())
                                     : test::connect_by_address(b, self->pair_->address_of_a(),
                                                                password->get<std::string>());
        !connected) {
      return std::unexpected(connected.error());
    }
    if (auto allowed = test::allow_connection(a); !allowed) return std::unexpected(allowed.error());
    const StampLayout stamp = stamp_layout(place.height);
    if (auto watching = b.run(kWatchStamp,
                              Json::array({kStampBits, stamp.x, stamp.y, stamp.cell, place.width}));
        !watching) {
      return std::unexpected("the page's stamp reader: " + watching.error());
    }
    if (*place.rate) {
      if (auto probing = self->probe_path(); !probing) return std::unexpected(probing.error());
    }
    self->host_ = test::program_pid(a.program());
    self->viewer_ = test::program_pid(b.program());
    if (self->host_ <= 0 || self->viewer_ <= 0) return std::unexpected("no program process");
    return self;
  }

  const Placement& place() const { return place_; }
  Installation& host() { return pair_->a(); }
  Installation& viewer() { return pair_->b(); }

  std::expected<std::unique_ptr<SceneRunner>, std::string> play(Scene scene) {
    test::InNamespace in_a(pair_->network().path(test::NetworkPair::A));
    if (!in_a.entered()) return std::unexpected("cannot enter A's namespace");
    return SceneRunner::start(host().display(), scene);
  }

  // The path's own round trips (ms) that came back between `from` and `to`.
  std::vector<double> path_trips(std::chrono::steady_clock::time_point from,
                                 std::chrono::steady_clock::time_point to) const {
    std::vector<double> trips;
    if (!path_probe_) return trips;
    for (const auto& trip : path_probe_->trips()) {
      if (trip.at >= from && trip.at <= to) {
        trips.push_back(std::chrono::duration<double, std::milli>(trip.took).count());
      }
    }
    return trips;
  }

  Usage usage() const {
    Usage now;
    now.host = cpu_seconds(host_);
    now.host_x = cpu_seconds(pair_->a().x_server_pid());
    now.host_engine = descendants_cpu_seconds(host_);
    now.viewer = cpu_seconds(viewer_);
    now.viewer_engine = descendants_cpu_seconds(viewer_);
    now.sent = sent_bytes(host_, place_.one_namespace ? "lo" : "e2e0");
    now.at = std::chrono::steady_clock::now();
    return now;
  }

 private:
  Connected() = default;
  Placement place_;
  // The link shaped as a home router's uplink shapes it (a queue of at most
  // 100 ms), as tests/e2e/link does.
  std::expected<void, std::string> shape() {
    if (!*place_.rate) return {};
    using test::NetworkPair;
    for (const auto side : {NetworkPair::A, NetworkPair::B}) {
      if (side == NetworkPair::B && !place_.both_ways) break;
      std::vector<std::string> argv = pair_->network().exec_prefix(side);
      argv.insert(argv.end(), {"tc", "qdisc", "add", "dev", "e2e0", "root", "tbf", "rate",
                               place_.rate, "burst", "16kb", "latency", "100ms"});
      if (auto shaped = test::run_command(argv); !shaped) return shaped;
    }
    return {};
  }

  // Small datagrams echoed on A's end of the veth, sent from B's namespace:
  // they meet the stream's packets in the bottleneck's queue but no socket's.
  std::expected<void, std::string> probe_path() {
    using test::NetworkPair;
    test::InNamespace in_a(pair_->network().path(NetworkPair::A));
    if (!in_a.entered()) return std::unexpected("cannot enter A's namespace");
    const std::string b_path = pair_->network().path(NetworkPair::B);
    auto probe =
        test::PathProbe::start(pair_->network().address(NetworkPair::A), kPathProbePort, [b_path] {
          const int fd = ::open(b_path.c_str(), O_RDONLY | O_CLOEXEC);
          const bool entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
          if (fd >= 0) ::close(fd);
          return entered;
        });
    if (!probe) return std::unexpected("path probe: " + probe.error());
    path_probe_ = std::move(*probe);
    return {};
  }

  std::unique_ptr<InstallationPair> pair_;
  std::unique_ptr<test::PathProbe> path_probe_;
  pid_t host_ = -1, viewer_ = -1;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

std::size_t frames_in(const std::filesystem::path& mjpeg) {
  std::ifstream in(mjpeg, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Inside a JPEG's coded data every 0xFF byte is followed by 0 or a restart
  // marker, so a start-of-image marker begins a frame.
  std::size_t frames = 0;
  for (auto at = data.find("\xFF\xD8\xFF"); at != std::string::npos;
       at = data.find("\xFF\xD8\xFF", at + 3)) {
    ++frames;
  }
  return frames;
}

// ffmpeg grabs A's screen at 60 frames/s into MJPEG of the stream's size.
void run_reference(Connected& world, benchmark::State& state) {
  const Placement& place = world.place();
  const auto out = world.host().root() / "reference.mjpeg";
  std::vector<std::string> argv = {"ffmpeg",
                                   "-nostdin",
                                   "-hide_banner",
                                   "-loglevel",
                                   "error",
                                   "-f",
                                   "x11grab",
                                   "-framerate",
                                   "60",
                                   "-video_size",
                                   std::to_string(place.width) + "x" + std::to_string(place.height),
                                   "-draw_mouse",
                                   "0",
                                   "-i",
                                   world.host().display(),
                                   "-t",
                                   "6"};
  if (place.scaled_width != place.width) {
    argv.insert(argv.end(), {"-vf", "scale=" + std::to_string(place.scaled_width) + ":" +
                                        std::to_string(place.scaled_height) + ":flags=bilinear"});
  }
  argv.insert(argv.end(), {"-c:v", "mjpeg", "-q:v", std::to_string(kReferenceQscale), "-f", "mjpeg",
                           "-y", out.string()});
  auto ffmpeg =
      test::ChildProcess::start(argv, world.host().root() / "reference.log", world.host().launch());
  if (!ffmpeg) {
    state.counters["ffmpeg_failed"] = 1;
    return;
  }
  std::this_thread::sleep_for(1s);
  const double cpu_before = cpu_seconds((*ffmpeg)->pid());
  const std::size_t frames_before = frames_in(out);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kMeasured);
  const double cpu = cpu_seconds((*ffmpeg)->pid()) - cpu_before;
  const std::size_t frames = frames_in(out) - frames_before;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  (void)(*ffmpeg)->wait_for_exit(10s);
  const std::size_t all_frames = frames_in(out);
  if (frames == 0 || all_frames == 0) {
    state.counters["ffmpeg_failed"] = 1;
    return;
  }
  state.counters["ffmpeg_fps"] = static_cast<double>(frames) / seconds;
  state.counters["ffmpeg_cpu_pct"] = 100 * cpu / seconds;
  state.counters["ffmpeg_ms_per_frame"] = 1000 * cpu / static_cast<double>(frames);
  state.counters["ffmpeg_kB_per_frame"] = static_cast<double>(std::filesystem::file_size(out)) /
                                          1000.0 / static_cast<double>(all_frames);
  std::filesystem::remove(out);
}

using Counters = std::map<std::string, double>;

double load_average() {
  std::ifstream in("/proc/loadavg");
  double one_minute = 0;
  in >> one_minute;
  return one_minute;
}

// The bare page in B's web engine, in a window of the size of B's and with a
// canvas of the stream's size, drawing the scene's kind of change: the whole
// canvas, or a moving 300×300 region.
std::expected<Counters, std::string> measure_bare_page(Connected& world, Scene scene) {
  auto size = world.viewer().run("return [window.innerWidth, window.innerHeight];");
  if (!size || !size->is_array()) return std::unexpected("B's window size");
  // Where the page's stamp reader looks on a canvas of the stream's size.
  const Placement& place = world.place();
  const StampTrack track = stamp_track(scene, place.width, place.height);
  const StampLayout stamp = track.fixed;
  const double k = static_cast<double>(place.scaled_width) / place.width;
  const auto scaled = [k](int v) { return std::to_string(std::lround(v * k)); };
  const auto log = world.viewer().root() / "bare_page.log";
  const auto out = world.viewer().root() / "bare_page.json";
  const std::vector<std::string> argv = {
      "/bin/sh",
      "-c",
      "exec \"$0\" \"$@\" > " + out.string(),
      PELLOX_BARE_PAGE,
      std::to_string((*size)[0].get<int>()),
      std::to_string((*size)[1].get<int>()),
      std::to_string(place.scaled_width),
      std::to_string(place.scaled_height),
      scene == Scene::FullScreen ? "whole" : "region",
      std::to_string(std::chrono::milliseconds(kWarmUp).count()),
      std::to_string(std::chrono::milliseconds(kMeasured).count()),
      scaled(stamp.x),
      scaled(stamp.y),
      std::to_string(std::max(1L, std::lround(track.cell * k)))};
  auto page = test::ChildProcess::start(argv, log, world.viewer().launch());
  if (!page) return std::unexpected("bare_page: " + page.error());
  const auto code = (*page)->wait_for_exit(150s);
  std::ifstream in(out);
  const Json result = Json::parse(in, nullptr, false);
  if (code != 0 || !result.is_object() || !result.contains("fps")) {
    return std::unexpected("bare_page failed; see " + log.string());
  }
  return Counters{{"bare_fps", result["fps"].get<double>()},
                  {"bare_frame_ms", result["frame_ms"].get<double>()},
                  {"bare_decode_ms", result["decode_ms"].get<double>()},
                  {"bare_jpeg_kB", result["jpeg_kB"].get<double>()}};
}

std::expected<Counters, std::string> measure_program(Connected& world, Scene scene) {
  const StampTrack track = stamp_track(scene, world.place().width, world.place().height);
  Json corners = nullptr;
  if (!track.at.empty()) {
    corners = Json::array();
    for (const auto& [x, y] : track.at) {
      corners.push_back(x);
      corners.push_back(y);
    }
  }
  const auto started = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  auto runner = world.play(scene);
  if (!runner) return std::unexpected(runner.error());
  if (auto shown = world.viewer().run(kShowScene, Json::array({corners, track.cell, started}));
      !shown) {
    return std::unexpected("the page's stamp reader: " + shown.error());
  }
  // The scene reaches the viewer's page before anything is counted.
  if (auto shown = world.viewer().wait_for("return window.__bench.last > 0;", 20s); !shown) {
    return std::unexpected("the stamp never reached B's page: " + shown.error());
  }
  std::this_thread::sleep_for(kWarmUp);
  (void)world.viewer().run(kStartRecording);
  const Usage before = world.usage();
  const std::uint32_t steps_before = (*runner)->steps();
  std::this_thread::sleep_for(world.place().measured);
  const Usage after = world.usage();
  const std::uint32_t steps = (*runner)->steps() - steps_before;
  auto recorded = world.viewer().run(kStopRecording);
  if (!recorded || !recorded->is_object()) return std::unexpected("no record from B's page");
  const double seconds = std::chrono::duration<double>(after.at - before.at).count();
  std::vector<double> latencies;
  for (const auto& seen : (*recorded)["seen"]) {
    const auto shown = (*runner)->shown_at(seen[0].get<std::uint32_t>());
    if (shown) latencies.push_back(seen[1].get<double>() - static_cast<double>(*shown));
  }
  const double drawn = static_cast<double>((*recorded)["seen"].size());
  const double packets = (*recorded)["packets"].get<double>();
  const double per_frame = drawn > 0 ? drawn : std::max(packets, 1.0);
  Counters c;
  c["seconds"] = seconds;
  c["drawn_fps"] = drawn / seconds;
  c["scene_fps"] = steps / seconds;
  c["packets_per_s"] = packets / seconds;
  if (!latencies.empty()) {
    c["latency_p50_ms"] = percentile(latencies, 0.5);
    c["latency_p95_ms"] = percentile(latencies, 0.95);
  }
  c["host_cpu_pct"] = 100 * (after.host - before.host) / seconds;
  c["host_x_cpu_pct"] = 100 * (after.host_x - before.host_x) / seconds;
  c["host_engine_cpu_pct"] = 100 * (after.host_engine - before.host_engine) / seconds;
  c["host_ms_per_frame"] = 1000 * (after.host - before.host) / per_frame;
  const double viewer =
      (after.viewer - before.viewer) + (after.viewer_engine - before.viewer_engine);
  c["viewer_cpu_pct"] = 100 * viewer / seconds;
  c["viewer_engine_cpu_pct"] = 100 * (after.viewer_engine - before.viewer_engine) / seconds;
  c["viewer_ms_per_frame"] = 1000 * viewer / per_frame;
  c["wire_kB_per_frame"] = static_cast<double>(after.sent - before.sent) / 1000.0 / per_frame;
  c["jpeg_kB_per_packet"] = packets > 0 ? (*recorded)["jpeg"].get<double>() / 1000.0 / packets : 0;
  c["stamp_misreads"] = (*recorded)["bad"].get<double>();
  if (*world.place().rate) {
    // The picture's age when the page gets it, the round trip the page
    // shows, and the path's beside it.
    const auto& stages = (*recorded)["t"];
    if (stages.contains("capture_to_event")) {
      c["age_p50_ms"] = stages["capture_to_event"][0].get<double>();
      c["age_p95_ms"] = stages["capture_to_event"][3].get<double>();
    }
    if (stages.contains("pong")) {
      c["pong_p50_ms"] = stages["pong"][0].get<double>();
      c["pong_p95_ms"] = stages["pong"][3].get<double>();
    }
    const auto path = world.path_trips(before.at, after.at);
    if (!path.empty()) {
      c["path_p50_ms"] = percentile(path, 0.5);
      c["path_p95_ms"] = percentile(path, 0.95);
      if (c.contains("pong_p50_ms") && c["path_p50_ms"] > 0) {
        c["pong_over_path"] = c["pong_p50_ms"] / c["path_p50_ms"];
      }
    }
  }
  // Per stage: its median (ms), the page's time in it per second (ms/s), how
  // often per second.
  for (const auto& [stage, v] : (*recorded)["t"].items()) {
    c["st_" + stage + "_p50"] = v[0].get<double>();
    c["st_" + stage + "_ms_per_s"] = v[1].get<double>() / seconds;
    c["st_" + stage + "_per_s"] = v[2].get<double>() / seconds;
  }
  return c;
}

// Rounds of the program's page and, for the moving window and the full
// screen, the bare page, in the order A B B A: each counter is the mean of
// its rounds, and bare_ratio the program's drawn frames/s over the bare
// page's.
void measure(Connected& world, Scene scene, benchmark::State& state) {
  const bool compared =
      (scene == Scene::MovingWindow || scene == Scene::FullScreen) && !*world.place().rate;
  const int rounds = compared ? 2 : 1;
  std::map<std::string, std::pair<double, int>> sums;
  const auto add = [&sums](const Counters& counters) {
    for (const auto& [name, value] : counters) {
      sums[name].first += value;
      ++sums[name].second;
    }
  };
  add({{"load_avg", load_average()}});
  for (int round = 0; round < rounds; ++round) {
    for (int turn = 0; turn < (compared ? 2 : 1); ++turn) {
      const bool bare = compared && (turn == 1) == (round % 2 == 0);
      auto measured = bare ? measure_bare_page(world, scene) : measure_program(world, scene);
      if (!measured) {
        state.SkipWithError(measured.error().c_str());
        return;
      }
      add(*measured);
    }
  }
  add({{"load_avg", load_average()}});
  for (const auto& [name, sum] : sums) state.counters[name] = sum.first / sum.second;
  state.SetIterationTime(sums["seconds"].first);
  state.counters.erase("seconds");
  if (compared) {
    const double bare = state.counters["bare_fps"];
    if (bare > 0) state.counters["bare_ratio"] = state.counters["drawn_fps"] / bare;
    // The goal for capture-to-draw: two animation frames plus one decode.
    state.counters["latency_goal_ms"] =
        2 * state.counters["bare_frame_ms"] + state.counters["bare_decode_ms"];
  }
  if (world.place().reference) run_reference(world, state);
}

// A 2 Mbit/s road: both ways on the LAN; through the relay only its leg
// towards B, so that the host's own first hop is fast.
Placement slow_road(const char* name, bool relay) {
  using enum Scene;
  return {name,    false,  1280,  720, "auto", 1280, 720, false, {Terminal, MovingWindow},
          "2mbit", !relay, relay, 20s};
}

std::vector<Placement> placements() {
  using enum Scene;
  return {
      {"Loopback1080p",
       true,
       1920,
       1080,
       "auto",
       1920,
       1080,
       false,
       {Terminal, MovingWindow, FullScreen}},
      {"Veth1080p",
       false,
       1920,
       1080,
       "auto",
       1920,
       1080,
       true,
       {Terminal, MovingWindow, FullScreen, Idle}},
      {"Veth4K",
       false,
       3840,
       2160,
       "balanced",
       1600,
       900,
       true,
       {Terminal, MovingWindow, FullScreen, Idle}},
      slow_road("Lan2Mbit", false),
      slow_road("Relay2Mbit", true),
  };
}

}  // namespace
}  // namespace pellox::bench

int main(int argc, char** argv) {
  using namespace pellox::bench;
  benchmark::Initialize(&argc, argv);
  // One pair of installations at a time, made when a placement's first case
  // runs and replaced by the next placement's.
  std::unique_ptr<Connected> world;
  std::string world_error;
  std::string world_name;
  for (const Placement& place : placements()) {
    for (const Scene scene : place.scenes) {
      benchmark::RegisterBenchmark(
          (std::string(place.name) + "/" + scene_name(scene)).c_str(),
          [&world, &world_error, &world_name, place, scene](benchmark::State& state) {
            if (world_name != place.name) {
              world.reset();
              world_name = place.name;
              auto started = Connected::start(place);
              world_error = started ? "" : started.error();
              if (started) world = std::move(*started);
            }
            for (auto _ : state) {
              if (!world) {
                state.SkipWithError(("set-up: " + world_error).c_str());
                break;
              }
              measure(*world, scene, state);
            }
          })
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kSecond);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  world.reset();
  benchmark::Shutdown();
  return 0;
}
