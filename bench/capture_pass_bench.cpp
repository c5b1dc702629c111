// Whole passes of the real capture loop on a private Xvfb, at 1920x1080, 2560x1440 and
// 3840x2160 of desktop-like content: a key frame (every pixel grabbed, compared, scaled to the
// 1920 cap and encoded), a one-tile delta, a delta of 30 % of the screen (a scrolled band) and
// a pass over an unchanged screen.
// Each pass runs on the loop's own code from the start of a pass to its pacing sleep; the bench
// stands in for the sleep, so it times exactly one pass and paints the next change between
// passes. Prints ms per pass and JPEG bytes per frame. Key frames are at the quality a session
// starts with and returns to at every request (72).
// KeyFrameVsReference times the loop's key frame side by side with what the job needs at
// least, run in the same iterations: an XShm grab of the monitor and TurboJPEG (BGRX, 4:2:0,
// the same quality) of it; above the cap one read of the grabbed frame and TurboJPEG of an
// image of the scaled size instead. StreamingMemoryRatio streams 4K and prints the peak memory
// above the idle process in frames. Last, the loop runs for real at 30 fps on an unchanged
// screen, past the first key-frame window, and the CPU share of this process is printed
// (Xvfb's own share of the grabs is not counted).
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/session/capture_loop.h"
#include "engine/session/stream_pacing.h"
#include "platform/monitor_enumerator.h"
#include "support/xvfb_server.h"

// Xlib's macros clash with other names: included last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace pellox {
namespace {

// The loop's lines would only disturb the figures.
class QuietLogger : public Logger {
 public:
  void info(std::string_view) override {}
  void error(std::string_view) override {}
};

using namespace std::chrono_literals;

constexpr int kScreenWidth = 3840;
constexpr int kScreenHeight = 2160;

// Wallpaper gradient, two windows with rows of text-like strokes, a task bar; BGRX as the X
// server keeps it.
std::vector<char> desktop_pixels(int width, int height) {
  std::vector<char> bgrx(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      auto* p = reinterpret_cast<unsigned char*>(bgrx.data()) +
                (static_cast<std::size_t>(y) * width + x) * 4;
      unsigned char r = static_cast<unsigned char>(30 + x * 150 / width);
      unsigned char g = static_cast<unsigned char>(50 + y * 150 / height);
      unsigned char b = static_cast<unsigned char>(160 + (x + y) * 50 / (width + height));
      const bool window =
          (x > width / 12 && x < width * 7 / 12 && y > height / 10 && y < height * 8 / 10) ||
          (x > width * 6 / 10 && x < width * 19 / 20 && y > height / 5 && y < height * 7 / 10);
      if (y > height - height / 28) {
        r = 28, g = 32, b = 40;
      } else if (window) {
        const int row = y % 20;
        const bool text = (y / 20) % 8 != 7 && row > 4 && row < 16 &&
                          ((x * 7 + y * 3) % 11 < 4 || row == 12) && (x / 300) % 4 != 3;
        r = g = b = text ? 40 : 246;
        if (text && (y / 20) % 5 == 2) r = 20, g = 90, b = 210;
      }
      p[0] = b, p[1] = g, p[2] = r, p[3] = 0;
    }
  }
  return bgrx;
}

// One server for the whole run: one RandR monitor per benchmarked size, all at the origin, and
// a pixmap of the desktop picture to paint changes from.
struct BenchDesktop {
  BenchDesktop() {
    auto started = test::XvfbServer::start({kScreenWidth, kScreenHeight, 24});
    if (!started) {
      std::fprintf(stderr, "capture_pass_bench: %s\n", started.error().c_str());
      std::exit(1);
    }
    server = std::move(*started);
    server->export_display();
    if (!server->set_monitors({{"UHD", 0, 0, 3840, 2160, true},
                               {"QHD", 0, 0, 2560, 1440, false},
                               {"HD", 0, 0, 1920, 1080, false}})) {
      std::fprintf(stderr, "capture_pass_bench: cannot set the monitors\n");
      std::exit(1);
    }
    display = XOpenDisplay(server->display_name().c_str());
    const int screen = DefaultScreen(display);
    const Window root = DefaultRootWindow(display);
    picture = XCreatePixmap(display, root, kScreenWidth, kScreenHeight, 24);
    gc = XCreateGC(display, root, 0, nullptr);
    XSetSubwindowMode(display, gc, IncludeInferiors);
    std::vector<char> pixels = desktop_pixels(kScreenWidth, kScreenHeight);
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                                 pixels.data(), kScreenWidth, kScreenHeight, 32, 0);
    XPutImage(display, picture, gc, image, 0, 0, 0, 0, kScreenWidth, kScreenHeight);
    image->data = nullptr;
    XDestroyImage(image);
    reset();
  }

  // The whole picture back on the screen.
  void reset() { copy(0, 0, 0, 0, kScreenWidth, kScreenHeight); }
  void copy(int from_x, int from_y, int x, int y, int width, int height) {
    XCopyArea(display, picture, DefaultRootWindow(display), gc, from_x, from_y,
              static_cast<unsigned>(width), static_cast<unsigned>(height), x, y);
    XSync(display, False);
  }

  std::uint32_t monitor_id_of_width(std::uint32_t width) const {
    auto enumerator = make_monitor_enumerator();
    auto listed = (*enumerator)->enumerate();
    for (const PlatformMonitor& monitor : *listed) {
      if (monitor.width == width) return pellox::monitor_id(monitor);
    }
    std::fprintf(stderr, "capture_pass_bench: no monitor %u wide\n", width);
    std::exit(1);
  }

  std::unique_ptr<test::XvfbServer> server;
  Display* display = nullptr;
  Pixmap picture = 0;
  GC gc = nullptr;
};

BenchDesktop& desktop() {
  static BenchDesktop instance;
  return instance;
}

// Counts what the loop sends instead of queueing it.
class CountingSink final : public PeerSink {
 public:
  bool push_video(VideoMessage message) override {
    video_bytes += message.bytes.size();
    ++videos;
    keyframes += message.is_keyframe;
    return true;
  }
  void push_input(InputEvent) override {}
  void push_control(ControlMessage) override {}
  std::optional<OutboundQueue> outbound_queue() override { return std::nullopt; }
  bool has_peers() override { return peers; }

  std::atomic<bool> peers{true};
  std::atomic<std::uint64_t> video_bytes{0};
  std::atomic<std::uint64_t> videos{0};
  std::atomic<std::uint64_t> keyframes{0};
};

// Stands in for the loop's pacing sleep: the loop runs one pass each time the bench lets it.
class PassDriver {
 public:
  using Clock = std::chrono::steady_clock;

  // On the loop thread, at the end of a pass.
  void pass_done() {
    std::unique_lock lock(mutex_);
    last_pass_ = Clock::now() - started_;
    ++done_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ > done_ || stopping_; });
  }
  // Lets one pass run and answers how long it took.
  Clock::duration run_pass() {
    std::unique_lock lock(mutex_);
    started_ = Clock::now();
    ++released_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return done_ == released_; });
    return last_pass_;
  }
  void stop() {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Clock::time_point started_ = Clock::now();
  Clock::duration last_pass_{};
  std::uint64_t released_ = 1;  // the first pass runs as the loop starts
  std::uint64_t done_ = 0;
  bool stopping_ = false;
};

enum class Change { kKeyFrame, kOneTile, kThirtyPercent, kNothing };

// range(0): monitor width; range(1): its height; range(2): the Change.
void CapturePass(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  const auto change = static_cast<Change>(state.range(2));
  BenchDesktop& screen = desktop();
  screen.reset();

  auto sink = std::make_shared<CountingSink>();
  PassDriver driver;
  // A clock of the bench's own: key frames come when the bench moves it 2 s on, never on their
  // own during a delta run.
  auto virtual_now = std::make_shared<std::atomic<std::int64_t>>(0);
  CaptureEnvironment environment = desktop_capture_environment(std::make_shared<QuietLogger>(),
                                                               std::make_shared<StreamParams>());
  environment.now = [virtual_now] {
    return CaptureClock::time_point{} + std::chrono::milliseconds(virtual_now->load());
  };
  environment.sleep_for = [&driver](CaptureClock::duration) { driver.pass_done(); };
  const std::uint32_t monitor = screen.monitor_id_of_width(width);
  StreamingSession session = new_streaming_session(
      {monitor, 30}, sink, std::make_shared<std::atomic<bool>>(true),
      std::make_shared<std::atomic<std::uint32_t>>(monitor), nullptr, environment);
  session.running->store(true);
  std::thread loop([&] { run_capture_loop(session); });
  driver.run_pass();  // the first pass (start request) and a warm encoder
  driver.run_pass();
  sink->video_bytes = 0;
  sink->videos = 0;
  sink->keyframes = 0;

  const int band = static_cast<int>(height) * 3 / 10;
  int step = 0;
  for (auto _ : state) {
    ++step;
    switch (change) {
      case Change::kKeyFrame:
        // A request: a whole frame at the start quality, as on each admission.
        session.keyframe_request->store(true);
        break;
      case Change::kOneTile:
        // Another 64 x 64 piece of the picture into one tile.
        screen.copy(640 + (step % 2) * 64, 320, 640, 320, 64, 64);
        break;
      case Change::kThirtyPercent:
        // A window's worth of text scrolled by a line, and back.
        screen.copy(0, (step % 2) * 20, 0, 0, static_cast<int>(width), band);
        break;
      case Change::kNothing:
        break;
    }
    const auto took = driver.run_pass();
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
  session.running->store(false);
  driver.stop();
  loop.join();

  const double packets = static_cast<double>(sink->videos.load());
  state.counters["bytes_per_frame"] =
      packets > 0 ? static_cast<double>(sink->video_bytes.load()) / packets : 0;
  state.counters["key_share"] = packets > 0 ? static_cast<double>(sink->keyframes) / packets : 0;
}

double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The real loop, real clock and sleeps, 30 fps, nothing changing on the screen for 3 s.
void IdleScreenCpuShare(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  BenchDesktop& screen = desktop();
  screen.reset();
  for (auto _ : state) {
    auto sink = std::make_shared<CountingSink>();
    CaptureEnvironment environment = desktop_capture_environment(std::make_shared<QuietLogger>(),
                                                                 std::make_shared<StreamParams>());
    const std::uint32_t monitor = screen.monitor_id_of_width(width);
    StreamingSession session = new_streaming_session(
        {monitor, 30}, sink, std::make_shared<std::atomic<bool>>(true),
        std::make_shared<std::atomic<std::uint32_t>>(monitor), nullptr, environment);
    session.running->store(true);
    std::thread loop([&] { run_capture_loop(session); });
    // Past the key-frame window of the start's request (a key frame every 0.6 s for 3 s), as a
    // person's idle screen would be.
    std::this_thread::sleep_for(3500ms);
    const double cpu_before = process_cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(3s);
    const double cpu = process_cpu_seconds() - cpu_before;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    session.running->store(false);
    loop.join();
    state.counters["cpu_share_percent"] = 100.0 * cpu / wall;
    state.counters["packets"] = static_cast<double>(sink->videos.load());
  }
}

// The least a key frame needs, on the bench's own connection: an XShm grab of the monitor
// (at the origin) and TurboJPEG of BGRX straight from the segment. Above the cap, one read of the
// grabbed frame (the least a resize costs) and TurboJPEG of an image of the scaled size.
class KeyFrameReference {
 public:
  KeyFrameReference(Display* display, std::uint32_t width, std::uint32_t height, std::uint32_t cap,
                    int quality)
      : display_(display), width_(width), height_(height), quality_(quality) {
    const int screen = DefaultScreen(display);
    image_ = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                             ZPixmap, nullptr, &info_, width, height);
    info_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * height,
                         IPC_CREAT | 0600);
    info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    shmctl(info_.shmid, IPC_RMID, nullptr);
    info_.readOnly = False;
    XShmAttach(display, &info_);
    XSync(display, False);
    handle_ = tjInitCompress();
    const std::uint32_t longest = std::max(width, height);
    if (cap < longest) {
      // The scaled image, made once: the mean of each step x step block of the screen, close
      // to what a triangle filter gives (the content decides what JPEG costs).
      const std::uint32_t step = (longest + cap - 1) / cap;
      scaled_width_ = width / step;
      scaled_height_ = height / step;
      grab();
      scaled_.resize(std::size_t{scaled_width_} * scaled_height_ * 4);
      for (std::uint32_t y = 0; y < scaled_height_; ++y) {
        for (std::uint32_t x = 0; x < scaled_width_; ++x) {
          for (std::size_t c = 0; c < 4; ++c) {
            unsigned sum = 0;
            for (std::uint32_t dy = 0; dy < step; ++dy) {
              for (std::uint32_t dx = 0; dx < step; ++dx) {
                sum += pixels()[(std::size_t{y} * step + dy) * stride() +
                                (std::size_t{x} * step + dx) * 4 + c];
              }
            }
            scaled_[(std::size_t{y} * scaled_width_ + x) * 4 + c] =
                static_cast<std::uint8_t>(sum / (step * step));
          }
        }
      }
    }
    const std::uint32_t out_w = scaled_.empty() ? width : scaled_width_;
    const std::uint32_t out_h = scaled_.empty() ? height : scaled_height_;
    output_.resize(tjBufSize(static_cast<int>(out_w), static_cast<int>(out_h), TJSAMP_420));
  }
  ~KeyFrameReference() {
    tjDestroy(handle_);
    XShmDetach(display_, &info_);
    XSync(display_, False);
    shmdt(info_.shmaddr);
    image_->data = nullptr;
    XDestroyImage(image_);
  }

  // One key frame's worth: answers the JPEG's size.
  std::size_t run() {
    grab();
    const std::uint8_t* source = pixels();
    int w = static_cast<int>(width_);
    int h = static_cast<int>(height_);
    int pitch = static_cast<int>(stride());
    if (!scaled_.empty()) {
      read_once();
      source = scaled_.data();
      w = static_cast<int>(scaled_width_);
      h = static_cast<int>(scaled_height_);
      pitch = w * 4;
    }
    unsigned char* out = output_.data();
    unsigned long size = output_.size();
    if (tjCompress2(handle_, source, w, pitch, h, TJPF_BGRX, &out, &size, TJSAMP_420, quality_,
                    TJFLAG_NOREALLOC) != 0) {
      std::fprintf(stderr, "capture_pass_bench: %s\n", tjGetErrorStr2(handle_));
      std::exit(1);
    }
    return size;
  }

 private:
  void grab() { XShmGetImage(display_, DefaultRootWindow(display_), image_, 0, 0, AllPlanes); }
  const std::uint8_t* pixels() const { return reinterpret_cast<std::uint8_t*>(image_->data); }
  std::size_t stride() const { return static_cast<std::size_t>(image_->bytes_per_line); }
  void read_once() {
    const auto* words = reinterpret_cast<const std::uint64_t*>(pixels());
    const std::size_t count = stride() * height_ / 8;
    std::uint64_t a = 0, b = 0, c = 0, d = 0;
    for (std::size_t i = 0; i + 4 <= count; i += 4) {
      a ^= words[i], b ^= words[i + 1], c ^= words[i + 2], d ^= words[i + 3];
    }
    benchmark::DoNotOptimize(a ^ b ^ c ^ d);
  }

  Display* display_;
  std::uint32_t width_;
  std::uint32_t height_;
  int quality_;
  XImage* image_ = nullptr;
  XShmSegmentInfo info_{};
  tjhandle handle_ = nullptr;
  std::uint32_t scaled_width_ = 0;
  std::uint32_t scaled_height_ = 0;
  std::vector<std::uint8_t> scaled_;
  std::vector<unsigned char> output_;
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::ranges::sort(values);
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The loop's own key frame (a viewer's whole-frame setting at the session's start quality, so
// every pass is whole; capped at 1920) against KeyFrameReference, alternating which goes first.
// range(0): monitor width; range(1): its height; range(2): the JPEG quality (the start's 72, or
// kHighestQuality, where a running session's quality climbs).
void KeyFrameVsReference(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  const auto quality = static_cast<std::uint32_t>(state.range(2));
  BenchDesktop& screen = desktop();
  screen.reset();

  auto sink = std::make_shared<CountingSink>();
  PassDriver driver;
  auto params = std::make_shared<StreamParams>();
  params->remote_active = true;
  params->remote_quality = quality;
  params->remote_max_dim = 1920;
  CaptureEnvironment environment =
      desktop_capture_environment(std::make_shared<QuietLogger>(), params);
  environment.sleep_for = [&driver](CaptureClock::duration) { driver.pass_done(); };
  const std::uint32_t monitor = screen.monitor_id_of_width(width);
  StreamingSession session = new_streaming_session(
      {monitor, 30}, sink, std::make_shared<std::atomic<bool>>(true),
      std::make_shared<std::atomic<std::uint32_t>>(monitor), nullptr, environment);
  session.running->store(true);
  std::thread loop([&] { run_capture_loop(session); });
  driver.run_pass();
  driver.run_pass();
  sink->video_bytes = 0;
  sink->videos = 0;

  KeyFrameReference reference(screen.display, width, height, 1920, static_cast<int>(quality));
  reference.run();
  std::vector<double> ours;
  std::vector<double> theirs;
  std::uint64_t reference_bytes = 0;
  bool ours_first = true;
  for (auto _ : state) {
    double took = 0;
    const auto time_reference = [&] {
      const auto start = std::chrono::steady_clock::now();
      reference_bytes += reference.run();
      theirs.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
    };
    if (!ours_first) time_reference();
    took = std::chrono::duration<double, std::milli>(driver.run_pass()).count();
    ours.push_back(took);
    if (ours_first) time_reference();
    ours_first = !ours_first;
    state.SetIterationTime(took / 1000);
  }
  session.running->store(false);
  driver.stop();
  loop.join();

  const double packets = static_cast<double>(sink->videos.load());
  state.counters["ours_ms"] = median(ours);
  state.counters["reference_ms"] = median(theirs);
  state.counters["vs_reference_ratio"] = median(ours) / median(theirs);
  state.counters["bytes_per_frame"] =
      packets > 0 ? static_cast<double>(sink->video_bytes.load()) / packets : 0;
  state.counters["reference_bytes"] = static_cast<double>(reference_bytes) /
                                      static_cast<double>(std::max<std::size_t>(1, theirs.size()));
}

// A line "Name:   1234 kB" of /proc/self/status, in bytes.
double status_bytes(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(name + ":")) return std::stod(line.substr(name.size() + 1)) * 1024;
  }
  return 0;
}

// Streams a 4K monitor (key frames, a scrolled band, single tiles; scaled to the 1920 cap) and
// prints the peak resident memory above the process with the loop idle (no viewer), in frames
// of width x height x 4 bytes. Runs first, before other benchmarks leave freed memory behind.
void StreamingMemoryRatio(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  BenchDesktop& screen = desktop();
  screen.reset();
  for (auto _ : state) {
    auto sink = std::make_shared<CountingSink>();
    sink->peers = false;
    PassDriver driver;
    auto virtual_now = std::make_shared<std::atomic<std::int64_t>>(0);
    CaptureEnvironment environment = desktop_capture_environment(std::make_shared<QuietLogger>(),
                                                                 std::make_shared<StreamParams>());
    environment.now = [virtual_now] {
      return CaptureClock::time_point{} + std::chrono::milliseconds(virtual_now->load());
    };
    environment.sleep_for = [&driver](CaptureClock::duration) { driver.pass_done(); };
    const std::uint32_t monitor = screen.monitor_id_of_width(width);
    StreamingSession session = new_streaming_session(
        {monitor, 30}, sink, std::make_shared<std::atomic<bool>>(true),
        std::make_shared<std::atomic<std::uint32_t>>(monitor), nullptr, environment);
    session.running->store(true);
    std::thread loop([&] { run_capture_loop(session); });
    driver.run_pass();
    driver.run_pass();
    const double idle = status_bytes("VmRSS");
    // Resets the peak (VmHWM) to what is resident now.
    std::ofstream("/proc/self/clear_refs") << "5";
    sink->peers = true;
    const int band = static_cast<int>(height) * 3 / 10;
    for (int step = 0; step < 24; ++step) {
      switch (step % 4) {
        case 0:
          virtual_now->fetch_add(2000);
          break;
        case 1:
          screen.copy(0, (step % 8 == 1) * 20, 0, 0, static_cast<int>(width), band);
          break;
        default:
          screen.copy(640 + (step % 2) * 64, 320, 640, 320, 64, 64);
          break;
      }
      driver.run_pass();
    }
    const double peak = status_bytes("VmHWM");
    session.running->store(false);
    driver.stop();
    loop.join();
    const double frame = static_cast<double>(width) * height * 4;
    state.counters["idle_mb"] = idle / 1e6;
    state.counters["peak_mb"] = peak / 1e6;
    state.counters["peak_frames_above_idle_ratio"] = (peak - idle) / frame;
    state.counters["packets"] = static_cast<double>(sink->videos.load());
  }
}

void Sizes(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"w", "h", "change"});
  for (const auto change :
       {Change::kKeyFrame, Change::kOneTile, Change::kThirtyPercent, Change::kNothing}) {
    for (const auto& [w, h] : {std::pair{1920, 1080}, {2560, 1440}, {3840, 2160}}) {
      bench->Args({w, h, static_cast<int>(change)});
    }
  }
  bench->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(StreamingMemoryRatio)
    ->ArgNames({"w", "h"})
    ->Args({3840, 2160})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(KeyFrameVsReference)
    ->ArgNames({"w", "h", "q"})
    ->Args({1920, 1080, kStartQuality})
    ->Args({1920, 1080, kHighestQuality})
    ->Args({3840, 2160, kStartQuality})
    ->Args({3840, 2160, kHighestQuality})
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CapturePass)->Apply(Sizes);
BENCHMARK(IdleScreenCpuShare)
    ->ArgName("w")
    ->Arg(1920)
    ->Arg(3840)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pellox
