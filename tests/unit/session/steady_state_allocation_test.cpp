#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "engine/session/capture_loop.h"
#include "fakes/fake_frame_feed.h"

// Counts every operator new of this binary, to show which passes of a running loop allocate.
namespace {
std::atomic<std::size_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace pellox {
namespace {

using namespace std::chrono_literals;

// Takes every packet and keeps nothing, so only the loop's own allocations are counted.
class CountingSink final : public PeerSink {
 public:
  bool push_video(VideoMessage) override {
    ++videos;
    return true;
  }
  void push_input(InputEvent) override {}
  void push_control(ControlMessage) override { ++controls; }
  std::optional<OutboundQueue> outbound_queue() override { return std::nullopt; }
  bool has_peers() override { return true; }
  int videos = 0;
  int controls = 0;
};

// Keeps nothing, so the lines cost no allocation.
class SilentLogger : public Logger {
 public:
  void info(std::string_view) override {}
  void error(std::string_view) override {}
};

TEST(CaptureLoopAllocations, QuietPassesAllocateNothingAndDeltasOnlyTheirPacket) {
  auto feed = test::FakeFrameFeed::create();
  feed->add_monitor({1, "Only", 0, 0, 640, 480, true});
  auto sink = std::make_shared<CountingSink>();
  std::vector<std::size_t> at_sleep;
  at_sleep.reserve(16);
  auto running = std::make_shared<std::atomic<bool>>(true);
  CaptureClock::time_point now{};

  // Passes 0 (the start's key frame), 1 and 2 unchanged, 3 and 4 one changed tile, 5 unchanged.
  CaptureEnvironment environment{
      .backend = feed->backend(),
      .open_pointer_source = {},
      .now = [&] { return now; },
      .sleep_for =
          [&](CaptureClock::duration d) {
            now += d;
            at_sleep.push_back(g_allocations.load());
            const std::size_t pass = at_sleep.size() - 1;
            if (pass == 2 || pass == 3) {
              feed->fill(1, {200, 100, 8, 8},
                         test::Rgb{static_cast<std::uint8_t>(pass * 50), 10, 10});
            }
            if (pass == 5) running->store(false);
          },
      .log = std::make_shared<SilentLogger>(),
      .stream_params = std::make_shared<StreamParams>(),
  };
  StreamingSession session = new_streaming_session(
      {1, 10}, sink, std::make_shared<std::atomic<bool>>(true),
      std::make_shared<std::atomic<std::uint32_t>>(1), nullptr, std::move(environment));
  session.running = running;
  run_capture_loop(session);

  ASSERT_EQ(at_sleep.size(), 6u);
  ASSERT_EQ(sink->videos, 3);
  const auto during = [&](std::size_t pass) { return at_sleep[pass] - at_sleep[pass - 1]; };
  EXPECT_EQ(during(1), 0u);
  EXPECT_EQ(during(2), 0u);
  // The message's shared holder (its bytes come from malloc, so their unused tail can be given
  // back) and the capturer's list of changed tiles; never a copy of pixels.
  EXPECT_LE(during(3), 2u);
  EXPECT_LE(during(4), 2u);
  EXPECT_EQ(during(5), 0u);
}

}  // namespace
}  // namespace pellox
