// Screen capture on a private Xvfb at 1920x1080 and 3840x2160: the XShm grab,
// the copy out of the segment and the changed-tile comparison each alone,
// then a whole capture pass (grab and tile diff; frames view the segment) on
// an unchanged and on a fully changed screen. Prints ms per stage.
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/frame_source.h"
#include "platform/monitor_enumerator.h"

#include "engine/capture/changed_tiles.h"
#include "engine/capture/screen_capturer.h"
#include "support/xvfb_server.h"

// Xlib's macros clash with other names: included last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace pellox {
namespace {

constexpr int kScreenWidth = 3840;
constexpr int kScreenHeight = 2160;

// One server for the whole run, big enough for both sizes.
Display* bench_display() {
  static std::unique_ptr<test::XvfbServer> server;
  static Display* display = nullptr;
  if (display == nullptr) {
    auto started = test::XvfbServer::start({kScreenWidth, kScreenHeight, 24});
    if (!started) {
      std::fprintf(stderr, "capture_bench: %s\n", started.error().c_str());
      std::exit(1);
    }
    server = std::move(*started);
    server->export_display();
    // One monitor per benchmarked size.
    if (!server->set_monitors(
            {{"UHD", 0, 0, kScreenWidth, kScreenHeight, true}, {"HD", 0, 0, 1920, 1080, false}})) {
      std::fprintf(stderr, "capture_bench: cannot set the monitors\n");
      std::exit(1);
    }
    display = XOpenDisplay(server->display_name().c_str());
  }
  return display;
}

void fill_screen(Display* display, unsigned long pixel) {
  const Window root = DefaultRootWindow(display);
  GC gc = XCreateGC(display, root, 0, nullptr);
  XSetForeground(display, gc, pixel);
  XFillRectangle(display, root, gc, 0, 0, kScreenWidth, kScreenHeight);
  XFreeGC(display, gc);
  XSync(display, False);
}

// A shared-memory image of width x height, attached to the bench display.
struct ShmGrabber {
  ShmGrabber(Display* display, int width, int height) : display(display) {
    const int screen = DefaultScreen(display);
    image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                            ZPixmap, nullptr, &info, width, height);
    info.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * height,
                        IPC_CREAT | 0600);
    info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    shmctl(info.shmid, IPC_RMID, nullptr);
    info.readOnly = False;
    XShmAttach(display, &info);
    XSync(display, False);
  }
  ~ShmGrabber() {
    XShmDetach(display, &info);
    XSync(display, False);
    shmdt(info.shmaddr);
    image->data = nullptr;
    XDestroyImage(image);
  }
  void grab() { XShmGetImage(display, DefaultRootWindow(display), image, 0, 0, AllPlanes); }

  Display* display;
  XShmSegmentInfo info{};
  XImage* image = nullptr;
};

void ShmGrab(benchmark::State& state) {
  Display* display = bench_display();
  ShmGrabber grabber(display, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    grabber.grab();
    benchmark::ClobberMemory();
  }
}

// The copy out of the segment into the frame's buffer that a whole grab makes.
void CopyOutOfSegment(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  Display* display = bench_display();
  ShmGrabber grabber(display, static_cast<int>(width), static_cast<int>(height));
  grabber.grab();
  std::vector<std::uint8_t> bgrx(std::size_t{width} * height * 4);
  for (auto _ : state) {
    std::memcpy(bgrx.data(), grabber.image->data, bgrx.size());
    benchmark::DoNotOptimize(bgrx.data());
  }
}

// The monitor-layout read each grab makes to notice a vanished monitor.
void LayoutCheck(benchmark::State& state) {
  bench_display();
  auto monitors = make_monitor_enumerator();
  for (auto _ : state) {
    auto listed = (*monitors)->enumerate();
    benchmark::DoNotOptimize(listed);
  }
}

// range(2): 0 identical frames, 1 every pixel changed.
void TileDiff(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  const std::vector<std::uint8_t> previous(std::size_t{width} * height * 4, 0x20);
  const std::vector<std::uint8_t> current(previous.size(), state.range(2) ? 0x80 : 0x20);
  std::size_t tiles = 0;
  for (auto _ : state) {
    tiles = changed_tiles({current, width, height}, PackedImage{previous, width, height}).size();
    benchmark::DoNotOptimize(tiles);
  }
  state.counters["tiles"] = static_cast<double>(tiles);
}

// One capture pass as the capture thread makes it: capture_frame grabs
// through the frame source (which also checks the monitor layout), copies,
// compares and keeps the previous frame.
void CapturePass(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const bool changing = state.range(2) != 0;
  Display* display = bench_display();
  fill_screen(display, 0x203040);
  auto monitors = make_monitor_enumerator();
  auto listed = (*monitors)->enumerate();
  const auto monitor = std::ranges::find(
      *listed, width, [](const PlatformMonitor& m) { return m.width.value_or(0); });
  ScreenCapturer capturer({make_monitor_enumerator, make_frame_source}, monitor_id(*monitor));
  CapturedFrame frame;
  unsigned long pixel = 0x203040;
  for (auto _ : state) {
    if (changing) {
      state.PauseTiming();
      pixel ^= 0xFFFFFF;
      fill_screen(display, pixel);
      state.ResumeTiming();
    }
    if (auto captured = capture_frame(capturer, frame); !captured) {
      state.SkipWithError(captured.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(frame.dirty.data());
  }
}

void Sizes(benchmark::internal::Benchmark* bench) {
  bench->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
}
void SizesAndChange(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"w", "h", "changed"});
  for (const int changed : {0, 1}) bench->Args({1920, 1080, changed})->Args({3840, 2160, changed});
  bench->Unit(benchmark::kMillisecond);
}

BENCHMARK(ShmGrab)->Apply(Sizes);
BENCHMARK(CopyOutOfSegment)->Apply(Sizes);
BENCHMARK(LayoutCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(TileDiff)->Apply(SizesAndChange);
BENCHMARK(CapturePass)->Apply(SizesAndChange);

}  // namespace
}  // namespace pellox
