// A host and a viewer in two network namespaces joined by a veth pair (see
// shaped_link_rig.h). These cases assert what holds however fast the machine
// is; bench/shaped_link_bench.cpp measures how recent the pictures are.
#include <net/if.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../support/xvfb_server.h"
#include "e2e/link/shaped_link_rig.h"
#include "engine/transport/ping_loop.h"

namespace pellox::test {
namespace {

using namespace std::chrono_literals;

const auto* const kXvfb = register_xvfb_environment(
    {.width = kLinkScreenWidth, .height = kLinkScreenHeight, .depth = 24});

template <typename Predicate>
bool wait_until(Predicate done, LinkClock::duration limit) {
  const auto deadline = LinkClock::now() + limit;
  while (!done()) {
    if (LinkClock::now() >= deadline) return done();
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool has_line_starting(const std::vector<std::string>& lines, std::string_view prefix) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.starts_with(prefix); });
}

// No picture arrives after a newer one: what a slow link holds back is
// dropped or painted over, never shown late.
void expect_pictures_in_capture_order(const std::vector<Arrival>& arrivals) {
  for (std::size_t i = 1; i < arrivals.size(); ++i) {
    EXPECT_GE(arrivals[i].captured_ms, arrivals[i - 1].captured_ms)
        << "picture " << i << " of " << arrivals.size() << " is older than the one before it";
  }
}

class ShapedLink : public ::testing::Test {
 protected:
  void SetUp() override {
    // The rig adds devices to the namespace it runs in: never outside netns-run.
    if (::if_nametoindex("pellox0") == 0) {
      GTEST_SKIP() << "links between namespaces only inside a private one: run under netns-run";
    }
    ASSERT_NE(kXvfb->server(), nullptr);
    auto made = ShapedLinkRig::create(*kXvfb->server());
    ASSERT_TRUE(made) << made.error();
    rig_ = std::move(*made);
  }

  void start(ShapedLinkRig::Road road = ShapedLinkRig::Road::kLan) {
    const auto started = rig_->start(road);
    ASSERT_TRUE(started) << started.error();
  }

  std::unique_ptr<ShapedLinkRig> rig_;
};

// On 2 Mbit/s a busy screen makes far more video than the link carries: the
// host's queue refuses what the link cannot take, and what reaches the viewer
// comes in the order it was captured.
TEST_F(ShapedLink, SlowLinkKeepsThePictureRecent) {
  const auto shaped = rig_->shape("2mbit");
  ASSERT_TRUE(shaped) << shaped.error();
  start();
  if (HasFatalFailure()) return;
  const StreamFigures figures = rig_->stream_for(5s, 12s);
  figures.print("2 Mbit/s");
  ASSERT_GE(figures.ages.size(), 10u) << "the stream stalled";
  expect_pictures_in_capture_order(figures.arrivals);
  // The loop makes pictures several times faster than 2 Mbit/s carries
  // them: a queue that took them all would show each of them, late.
  EXPECT_GT(figures.refused, 0) << "the slow link's queue took every picture";
  // The round trips keep coming through the full link.
  EXPECT_FALSE(figures.pong_trips.empty()) << "no Pong came back";
}

// Through a relay whose leg to the viewer is slow, the host's first hop is
// fast: the stream still flows to the viewer's pace, and what the relay's
// buffers hold back is never shown out of order (the benchmark measures how
// much waits there).
TEST_F(ShapedLink, SlowRelayLegKeepsThePicturesInOrder) {
  const auto shaped = rig_->shape_towards_viewer("2mbit");
  ASSERT_TRUE(shaped) << shaped.error();
  start(ShapedLinkRig::Road::kRelay);
  if (HasFatalFailure()) return;
  const StreamFigures figures = rig_->stream_for(5s, 12s);
  figures.print("relay, 2 Mbit/s towards the viewer");
  ASSERT_GE(figures.ages.size(), 10u) << "the stream stalled";
  expect_pictures_in_capture_order(figures.arrivals);
  EXPECT_FALSE(figures.pong_trips.empty()) << "no Pong came back";
}

// Unshaped, the same screen streams on: every picture arrives in the order
// it was captured.
TEST_F(ShapedLink, FastLinkTakesThePicturesAtTheLoopsPace) {
  start();
  if (HasFatalFailure()) return;
  const StreamFigures figures = rig_->stream_for(5s, 12s);
  figures.print("unshaped veth");
  ASSERT_GE(figures.ages.size(), 10u) << "the stream stalled";
  expect_pictures_in_capture_order(figures.arrivals);
}

// For 10 s every packet vanishes, neither kernel noticing: the session lives
// through it, and once the packets pass again pictures captured since come,
// in capture order (the benchmark measures how soon and how old).
TEST_F(ShapedLink, BlackHoleCutLeavesTheSessionStreaming) {
  start();
  if (HasFatalFailure()) return;
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(rig_->black_hole());
  std::this_thread::sleep_for(10s);
  ASSERT_TRUE(rig_->restore());
  const auto restored_ms = static_cast<std::int64_t>(unix_time_ms_now());
  const LinkClock::time_point restored = LinkClock::now();
  const auto since_restore = [&] {
    std::vector<Arrival> after;
    for (const Arrival& arrival : rig_->viewer_page().arrivals()) {
      if (arrival.at >= restored) after.push_back(arrival);
    }
    return after;
  };
  EXPECT_TRUE(wait_until(
      [&] {
        const auto after = since_restore();
        return std::any_of(after.begin(), after.end(),
                           [&](const Arrival& a) { return a.captured_ms >= restored_ms; });
      },
      60s))
      << "no picture captured after the restore reached the viewer";
  EXPECT_TRUE(rig_->viewer_page().lost().empty()) << rig_->viewer_page().lost().front();
  EXPECT_TRUE(rig_->sink().has_peers()) << "the host let the viewer go";
  expect_pictures_in_capture_order(rig_->viewer_page().arrivals());
}

// The viewer's end of the link goes away without a word: both sides end the
// link within the timeout, and the capture loop stops working for nobody.
TEST_F(ShapedLink, CutLinkEndsOnBothSides) {
  start();
  if (HasFatalFailure()) return;
  // The viewer's pings are flowing too.
  ASSERT_TRUE(wait_until([&] { return !rig_->viewer_page().round_trips().empty(); }, 30s));
  ASSERT_TRUE(rig_->cut_viewer_end());
  const LinkClock::time_point cut = LinkClock::now();

  std::optional<LinkClock::duration> host_noticed, viewer_noticed;
  wait_until(
      [&] {
        const auto now = LinkClock::now();
        if (!host_noticed &&
            has_line_starting(host_logs(rig_->host_app()), "viewer link closed: ") &&
            !rig_->sink().has_peers()) {
          host_noticed = now - cut;
        }
        if (!viewer_noticed && !rig_->viewer_page().lost().empty()) viewer_noticed = now - cut;
        return host_noticed && viewer_noticed;
      },
      90s);
  const auto seconds = [](std::optional<LinkClock::duration> d) {
    return d ? std::chrono::duration<double>(*d).count() : -1.0;
  };
  const auto lost = rig_->viewer_page().lost();
  std::printf("cut link noticed after %.1f s by the host, %.1f s by the viewer (\"%s\")\n",
              seconds(host_noticed), seconds(viewer_noticed),
              lost.empty() ? "" : lost.front().c_str());
  ASSERT_TRUE(host_noticed) << "the host still serves a viewer that is gone";
  ASSERT_TRUE(viewer_noticed) << "the viewer still waits for a host that is gone";
  ASSERT_FALSE(rig_->host_app().payloads("viewers").empty());
  EXPECT_EQ(rig_->host_app().payloads("viewers").back(), "0");
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_TRUE(lost[0].starts_with("link error: ")) << lost[0];
  // The host names what ended the link (its writes went unanswered; with the
  // device gone, the system says so), not the end of a stream nobody closed.
  const auto logs = host_logs(rig_->host_app());
  const auto closed = std::find_if(logs.begin(), logs.end(), [](const std::string& line) {
    return line.starts_with("viewer link closed: ");
  });
  ASSERT_NE(closed, logs.end());
  EXPECT_THAT(*closed, ::testing::AnyOf("viewer link closed: Connection timed out",
                                        "viewer link closed: No route to host"));

  // Idle: no frame is made for nobody.
  const int offered = rig_->sink().offered;
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(rig_->sink().offered, offered);
}

}  // namespace
}  // namespace pellox::test
