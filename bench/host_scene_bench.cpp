// The host's CPU at the whole-program benchmark's scenes (a scrolling terminal, a moving window,
// a full-screen change like a video, a still screen) on a private 1920x1080 Xvfb: the real
// capture loop at 30 fps, its packets offered through a PeerSet to two viewers' queues, each
// drained by a writer task on a runtime thread (a stand-in writer that takes each message whole,
// so the channel's encryption, the same for any layout of the host, is left out). The scene
// draws from a thread of its own; only the capture thread and the runtime thread are counted,
// in % of one core, over 4 s after 1.5 s of warm-up. Also printed: the scene's steps and the
// megabytes each viewer is sent, per second.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>
#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/session/capture_loop.h"
#include "engine/transport/peer_set.h"
#include "engine/transport/writer_task.h"
#include "platform/x11_init.h"
#include "screen_scenes.h"
#include "support/xvfb_server.h"

namespace pellox {
namespace {

using namespace std::chrono_literals;

class QuietLogger : public Logger {
 public:
  void info(std::string_view) override {}
  void error(std::string_view) override {}
};

// Takes each message whole and counts it, as a channel's writer would before encrypting it.
struct CountingWriter {
  std::shared_ptr<std::atomic<std::uint64_t>> bytes =
      std::make_shared<std::atomic<std::uint64_t>>();
};

asio::awaitable<std::expected<void, std::string>> write_secure_message(
    CountingWriter& writer, std::span<const std::uint8_t> message) {
  writer.bytes->fetch_add(message.size(), std::memory_order_relaxed);
  co_return std::expected<void, std::string>{};
}

asio::awaitable<void> wait_writable(CountingWriter&) { co_return; }

void limit_unsent(CountingWriter&, std::size_t) {}

test::XvfbServer& server() {
  static std::unique_ptr<test::XvfbServer> instance = [] {
    init_x11();
    auto started = test::XvfbServer::start({1920, 1080, 24});
    if (!started) {
      std::fprintf(stderr, "host_scene_bench: %s\n", started.error().c_str());
      std::exit(1);
    }
    (*started)->export_display();
    return std::move(*started);
  }();
  return *instance;
}

double thread_cpu_seconds(pthread_t thread) {
  clockid_t clock{};
  if (pthread_getcpuclockid(thread, &clock) != 0) return 0;
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

constexpr std::uint64_t kViewers = 2;

// range(0): the scene.
void HostCpuAtScene(benchmark::State& state) {
  const auto scene = static_cast<bench::Scene>(state.range(0));
  test::XvfbServer& x = server();
  state.SetLabel(bench::scene_name(scene));
  for (auto _ : state) {
    auto runner = bench::SceneRunner::start(x.display_name(), scene);
    if (!runner) {
      state.SkipWithError(runner.error().c_str());
      return;
    }
    CaptureEnvironment environment = desktop_capture_environment(std::make_shared<QuietLogger>(),
                                                                 std::make_shared<StreamParams>());
    auto enumerator = environment.backend.open_enumerator();
    auto monitors = enumerator ? (*enumerator)->enumerate() : std::unexpected(enumerator.error());
    if (!monitors || monitors->empty()) {
      state.SkipWithError("no monitor");
      return;
    }
    const std::uint32_t monitor = monitor_id(monitors->front());
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    auto list = std::make_shared<PeerList>();
    std::vector<CountingWriter> writers(kViewers);
    for (std::uint64_t id = 0; id < kViewers; ++id) {
      auto channel = make_outbound_queue();
      add_peer(*list, id, channel.queue);
      asio::co_spawn(io, drain_into(std::move(channel.receiver), writers[id]), asio::detached);
    }
    std::thread runtime([&] { io.run(); });
    auto sink = std::make_shared<PeerSet>(list);
    StreamingSession session = new_streaming_session(
        {monitor, 30}, sink, std::make_shared<std::atomic<bool>>(true),
        std::make_shared<std::atomic<std::uint32_t>>(monitor), nullptr, environment);
    session.running->store(true);
    std::thread loop([&] { run_capture_loop(session); });
    std::this_thread::sleep_for(1500ms);

    const auto cpu = [&] {
      return thread_cpu_seconds(loop.native_handle()) + thread_cpu_seconds(runtime.native_handle());
    };
    const double cpu_before = cpu();
    const std::uint64_t bytes_before = writers[0].bytes->load();
    const auto wall_before = std::chrono::steady_clock::now();
    const auto steps_before = (*runner)->steps();
    std::this_thread::sleep_for(4s);
    const double used = cpu() - cpu_before;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    const double steps = (*runner)->steps() - steps_before;
    const double bytes = static_cast<double>(writers[0].bytes->load() - bytes_before);

    session.running->store(false);
    loop.join();
    // Every sending end dropped: the writers drain what is left and end.
    for (std::uint64_t id = 0; id < kViewers; ++id) remove_peer(*list, id);
    sink.reset();
    session.sink.reset();
    work.reset();
    runtime.join();
    state.counters["host_cpu_pct"] = 100 * used / wall;
    state.counters["scene_steps_per_s"] = steps / wall;
    state.counters["viewer_mb_per_s"] = bytes / wall / 1e6;
  }
}

BENCHMARK(HostCpuAtScene)
    ->ArgName("scene")
    ->Arg(static_cast<int>(bench::Scene::FullScreen))
    ->Arg(static_cast<int>(bench::Scene::Terminal))
    ->Arg(static_cast<int>(bench::Scene::MovingWindow))
    ->Arg(static_cast<int>(bench::Scene::Idle))
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pellox
