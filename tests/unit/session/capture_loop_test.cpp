/*
 * Runs the capture loop through whole sharing sessions on fake frames, a fake pointer and a fake
 * clock, and checks what goes out, in which order and at which instant. LoopHarness wires the
 * fakes into a StreamingSession; messages from the sink and page events from TimelineApp land in
 * one Timeline, while ListLogger collects the console lines. A case schedules its changes with
 * at(), then calls run_for(), which runs the loop on the calling thread until a scheduled stop,
 * and then reads the records. A change takes effect in the first pass at or after its instant, so
 * at 10 fps one made at 150 ms shows at 200 ms.
 */
#include "engine/session/capture_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/fake_frame_feed.h"
#include "fakes/fake_pointer_source.h"
#include "fakes/recording_peer_sink.h"
#include "jpeg_inspection.h"

namespace pellox {
namespace {

using namespace std::chrono_literals;
using test::Rgb;
using ::testing::ElementsAre;

// The handle has a bit set above the low 32, so handle and id differ: an id that kept the whole
// handle, or a lookup that mixed the two up, would show here. The id is 65 in decimal, the number
// in the expected log lines.
constexpr std::uint64_t kHandleA = 0x1'0000'0041;  // id: the low 32 bits
constexpr std::uint32_t kIdA = 0x41;
constexpr std::uint64_t kHandleB = 0x42;
constexpr std::uint32_t kIdB = 0x42;

// Its origin is (0, 0), and monitor_b starts at x = 640, directly to the right at the default
// width. The cursor cases rely on these offsets.
PlatformMonitor monitor_a(std::uint32_t width = 640, std::uint32_t height = 480) {
  return {kHandleA, "Left", 0, 0, width, height, true};
}
// Its name cannot be read.
PlatformMonitor monitor_b() { return {kHandleB, std::nullopt, 640, 0, 320, 240, false}; }

// Everything the loop sends and tells the page, in order, with the fake instant (ms).
class Timeline {
 public:
  void add(long ms, std::string text) {
    const std::lock_guard lock(mutex_);
    entries_.push_back({ms, std::move(text)});
  }
  std::vector<std::string> texts() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& entry : entries_) out.push_back(entry.second);
    return out;
  }
  // The instants of the entries starting with `prefix`.
  std::vector<long> times_of(std::string_view prefix) const {
    const std::lock_guard lock(mutex_);
    std::vector<long> out;
    for (const auto& entry : entries_) {
      if (entry.second.starts_with(prefix)) out.push_back(entry.first);
    }
    return out;
  }
  // Clamping `first` to the size gives an empty list when fewer entries were recorded, so a
  // failing case reports a mismatch instead of reading past the end.
  std::vector<std::string> since(std::size_t first) const {
    const auto all = texts();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
  }
  std::size_t size() const {
    const std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<long, std::string>> entries_;
};

class TimelineApp final : public AppHandle {
 public:
  TimelineApp(std::shared_ptr<Timeline> timeline, const test::FakeClock& clock)
      : timeline_(std::move(timeline)), clock_(clock) {}
  // The payload must be a JSON string: any other JSON makes get<std::string>() throw. Decoding it
  // lets the cases compare plain text such as "host-log: viewer attached" without quotes or
  // escapes.
  std::expected<void, std::string> emit(std::string_view name, std::string payload) override {
    timeline_->add(ms(clock_.elapsed()),
                   std::string(name) + ": " + nlohmann::json::parse(payload).get<std::string>());
    return {};
  }
  void reveal_main_window() override {}
  // The cast cuts fractions of a millisecond off rather than rounding them.
  static long ms(test::FakeClock::duration d) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  }

 private:
  std::shared_ptr<Timeline> timeline_;
  // Held by reference, so the clock has to outlive this object. LoopHarness declares its clock
  // before the app for that reason.
  const test::FakeClock& clock_;
};

// Both kinds of line in one list, failures marked, so a case sees their order.
// The loop runs on the test's thread, so no lock is needed.
class ListLogger : public Logger {
 public:
  explicit ListLogger(std::vector<std::string>& lines) : lines_(lines) {}
  void info(std::string_view line) override { lines_.push_back(std::string(line)); }
  void error(std::string_view line) override { lines_.push_back("error: " + std::string(line)); }

 private:
  std::vector<std::string>& lines_;
};

// The sink callback and the pointer opener capture `this`, so a harness has to stay at the address
// where it was built.
struct LoopHarness {
  explicit LoopHarness(std::uint32_t target_fps = 10,
                       std::vector<PlatformMonitor> monitors = {monitor_a(), monitor_b()}) {
    for (const PlatformMonitor& monitor : monitors) feed->add_monitor(monitor, Rgb{40, 80, 120});
    // The instant is read while the message is being sent, which puts messages and page events on
    // the same time line.
    sink->on_sent([this](const test::SentMessage& message) {
      timeline->add(TimelineApp::ms(clock.elapsed()), test::describe(message));
    });
    // The opener reads pointer_available when it is called, not when it is built, so a case can
    // still clear the flag between construction and run_for().
    CaptureEnvironment environment{
        .backend = feed->backend(),
        .open_pointer_source =
            [this]() -> std::expected<std::unique_ptr<PointerSource>, std::string> {
          if (!pointer_available) return std::unexpected("no pointer here");
          return std::make_unique<test::FakePointerSource>(pointer);
        },
        .now = {},
        .sleep_for = {},
        .log = std::make_shared<ListLogger>(console),
        .stream_params = params,
    };
    // now and sleep_for are left empty above for the clock to supply. This has to happen before
    // the environment is moved into the session.
    clock.install(environment);
    session = new_streaming_session({kIdA, target_fps}, sink, keyframe_request, monitor_cell, app,
                                    std::move(environment));
  }

  // Runs the loop as a start of sharing does (running and a key-frame request set) for `d` of
  // fake time from now: every pass that begins before then.
  void run_for(test::FakeClock::duration d) {
    // Both flags are set before the loop starts because run_capture_loop() returns only once the
    // loop has stopped.
    session.running->store(true);
    keyframe_request->store(true);
    // The stop is itself an action on the fake clock. A run of 300 ms at 10 fps makes passes at 0,
    // 100 and 200 ms; the one due at 300 ms finds `running` cleared.
    clock.at(clock.elapsed() + d, [this] { session.running->store(false); });
    run_capture_loop(session);
  }

  // Runs `action` at `at` of fake time.
  void at(test::FakeClock::duration at, std::function<void()> action) {
    clock.at(at, std::move(action));
  }

  std::vector<long> sleeps_ms() const {
    std::vector<long> out;
    for (const auto d : clock.sleeps()) out.push_back(TimelineApp::ms(d));
    return out;
  }
  long count_console(std::string_view line) const {
    return std::ranges::count(console, std::string(line));
  }
  // A packet whose tables match no known quality counts as 0, so it fails a comparison instead of
  // being skipped. Packets the sink refused are in the list too.
  std::vector<int> packet_qualities() const {
    std::vector<int> out;
    for (const auto& packet : sink->videos()) out.push_back(test::jpeg_quality_of(packet.data));
    return out;
  }

  // The order of the members matters. The app's initialiser uses the timeline and the clock, so
  // both come first; the session comes last and is therefore destroyed first, while the console
  // list its logger writes to still exists.
  test::FakeClock clock;
  std::shared_ptr<test::FakeFrameFeed> feed = test::FakeFrameFeed::create();
  std::shared_ptr<test::FakePointer> pointer = std::make_shared<test::FakePointer>();
  bool pointer_available = true;
  std::shared_ptr<test::RecordingPeerSink> sink = std::make_shared<test::RecordingPeerSink>();
  std::shared_ptr<Timeline> timeline = std::make_shared<Timeline>();
  std::shared_ptr<TimelineApp> app = std::make_shared<TimelineApp>(timeline, clock);
  std::shared_ptr<StreamParams> params = std::make_shared<StreamParams>();
  std::vector<std::string> console;
  std::shared_ptr<std::atomic<bool>> keyframe_request = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint32_t>> monitor_cell =
      std::make_shared<std::atomic<std::uint32_t>>(kIdA);
  StreamingSession session;
};

// Repaints the tile at (x, y) on every grab, so each pass has one changed tile.
void change_a_tile_every_grab(LoopHarness& loop, std::int32_t x = 0, std::int32_t y = 0) {
  // The shade lives on the heap because the callback outlasts this function. Adding 37 modulo 256
  // gives a different value on each grab, so two frames in a row differ in the tile.
  auto shade = std::make_shared<std::uint8_t>(0);
  // The callback is stored in the feed, so it takes a plain pointer: a shared one would make the
  // feed own itself and never be freed.
  loop.feed->on_grab([feed = loop.feed.get(), shade, x, y] {
    *shade = static_cast<std::uint8_t>(*shade + 37);
    // The fill is as large as one tile, so x and y have to be multiples of 64, or it would touch
    // up to four tiles.
    feed->fill(kHandleA, {x, y, 64, 64}, Rgb{*shade, 200, 10});
  });
}

TEST(CaptureLoop, FirstPassWithAViewerSendsTheListAnnouncementKeyFrameAndCursorInOrder) {
  LoopHarness loop(30);
  loop.pointer->move_to(100, 50);
  // One millisecond leaves room for the pass at 0 ms alone, so the lists below hold one pass from
  // start to stop.
  loop.run_for(1ms);

  EXPECT_THAT(loop.timeline->texts(),
              ElementsAre("host-log: viewer attached — starting screen capture", "MonitorList 2",
                          "EncoderReady jpeg-delta 640x480", "Video key 0,0 640x480 of 640x480",
                          "host-log: streaming video 640x480", "Cursor 100,50"));
  EXPECT_THAT(loop.console,
              ElementsAre("[Pellox Engine] Capture loop started (monitor 65, 30 fps)",
                          "[Pellox Engine] encoder ready: jpeg-delta @ 640x480 (hw=false)",
                          "[Pellox Engine] Capture loop stopped (monitor 65)"));

  const auto sent = loop.sink->sent();
  const auto& list = std::get<control::MonitorList>(std::get<ControlMessage>(sent[0])).monitors;
  // The second monitor has no readable name and goes out as "Display". The ids are the short ones,
  // not the handles.
  EXPECT_THAT(list, ElementsAre(MonitorInfo{kIdA, "Left", 0, 0, 640, 480, true},
                                MonitorInfo{kIdB, "Display", 640, 0, 320, 240, false}));
  const auto packet = loop.sink->videos().at(0);
  EXPECT_EQ(packet.codec, VideoCodec::Jpeg);
  EXPECT_FLOAT_EQ(packet.dirty_ratio, 1.0f);
  EXPECT_GT(packet.timestamp_ms, 1'600'000'000'000u);  // wall-clock milliseconds
}

// For 3 s after a request the gap is 600 ms. At 3000 ms that window has closed, so the key frame
// after 2400 comes 2 s later, at 4400. The request made at 5050 is served by the pass at 5100 and
// restarts both: five key frames up to 7500, then 9500 instead of 8100.
TEST(CaptureLoop, KeyFramesEvery600msForThreeSecondsAfterARequestThenEvery2s) {
  LoopHarness loop(10);
  loop.at(5050ms, [&] { loop.keyframe_request->store(true); });
  loop.run_for(10s);

  // An unchanged screen: only key frames travel, and the monitor list with each request.
  EXPECT_THAT(loop.timeline->times_of("Video key"),
              ElementsAre(0, 600, 1200, 1800, 2400, 4400, 5100, 5700, 6300, 6900, 7500, 9500));
  EXPECT_TRUE(loop.timeline->times_of("Video delta").empty());
  EXPECT_THAT(loop.timeline->times_of("MonitorList"), ElementsAre(0, 5100));
  EXPECT_THAT(loop.timeline->times_of("EncoderReady"), ElementsAre(0));
}

TEST(CaptureLoop, HeartbeatEvery1500msWhileCaptureSucceeds) {
  LoopHarness loop(10);
  loop.run_for(6s);
  // The first heartbeat comes one full interval after the start, not with the first pass. The one
  // due at 6000 ms falls on the stop and is not sent.
  EXPECT_THAT(loop.timeline->times_of("Heartbeat"), ElementsAre(1500, 3000, 4500));
}

TEST(CaptureLoop, FailingCaptureSendsNoHeartbeatAndTellsThePageOncePerAttach) {
  LoopHarness loop(10);
  // More failures than the run has passes, so no grab ever succeeds.
  loop.feed->fail_grabs(1000, "monitor went away");
  loop.pointer->move_to(5, 6);
  loop.at(2000ms, [&] { loop.sink->set_has_peers(false); });
  loop.at(2500ms, [&] { loop.sink->set_has_peers(true); });
  loop.run_for(4s);

  EXPECT_TRUE(loop.timeline->times_of("Heartbeat").empty());
  EXPECT_TRUE(loop.sink->videos().empty());
  // Once for each attach; the console line for every failed pass; the cursor still goes out.
  EXPECT_THAT(loop.timeline->times_of("host-log: capture error: monitor went away"),
              ElementsAre(0, 2600));
  // Passes at 0 to 1900 ms make 20 failures. The loop then idles in 200 ms waits from 2000,
  // notices the viewer at 2600, and fails 14 more times up to 3900.
  EXPECT_EQ(loop.count_console("error: [Pellox Engine] capture error: monitor went away"), 34);
  // No frame was ever captured: the pointer is held to the monitor's origin.
  EXPECT_THAT(loop.timeline->times_of("Cursor 0,0"), ElementsAre(0));
  EXPECT_TRUE(loop.timeline->times_of("EncoderReady").empty());
}

TEST(CaptureLoop, ChangedTilesTravelAsTheirBoundingBoxBetweenKeyFrames) {
  LoopHarness loop(10);
  loop.at(150ms, [&] {
    loop.feed->fill(kHandleA, {130, 70, 10, 10}, Rgb{255, 0, 0});   // tile (128, 64)
    loop.feed->fill(kHandleA, {600, 470, 40, 10}, Rgb{0, 255, 0});  // tile (576, 448), 64 x 32
  });
  loop.at(350ms, [&] { loop.feed->fill(kHandleA, {0, 0, 640, 300}, Rgb{1, 2, 3}); });
  // The run ends before 600 ms, when a key frame would be due anyway, so a whole frame at 400 ms
  // can only come from the amount of change.
  loop.run_for(500ms);

  EXPECT_THAT(loop.timeline->times_of("Video"), ElementsAre(0, 200, 400));
  const auto videos = loop.sink->videos();
  ASSERT_EQ(videos.size(), 3u);
  EXPECT_EQ(test::describe(videos[1]), "Video delta 128,64 512x416 of 640x480");
  // The ratio counts the changed tiles, not the box around them: 6144 of 307200 pixels, or 2 %.
  // The box itself covers about 69 % of the frame and still goes as a delta, so the limit for
  // sending a whole frame is not measured on the box.
  EXPECT_FLOAT_EQ(videos[1].dirty_ratio, (64.0f * 64 + 64 * 32) / (640.0f * 480));
  // 300 rows reach into the fifth tile row: 50 of 80 tiles, at least 60 %.
  EXPECT_EQ(test::describe(videos[2]), "Video key 0,0 640x480 of 640x480");
  EXPECT_FLOAT_EQ(videos[2].dirty_ratio, 50.0f * 4096 / (640.0f * 480));
}

// Regions in the message stay in the monitor's own pixels; only the JPEG shrinks. A frame 3840
// wide is halved to 1920, so a 64-pixel tile is encoded 32 wide; at 2560 the factor is 0.75 and
// the tile is 48.
TEST(CaptureLoop, AFrameLargerThanTheCapShrinksEveryRegionByTheFramesFactor) {
  struct Case {
    std::uint32_t width, height;
    int key_width, key_height, tile_side;
  };
  const std::vector<Case> cases = {
      {3840, 2160, 1920, 1080, 32},
      {2560, 1440, 1920, 1080, 48},
      {1920, 1080, 1920, 1080, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    LoopHarness loop(10, {monitor_a(c.width, c.height)});
    // Four by four pixels inside the tile at (128, 64): the delta still covers the full tile.
    loop.at(50ms, [&] { loop.feed->fill(kHandleA, {130, 70, 4, 4}, Rgb{255, 255, 255}); });
    loop.run_for(150ms);

    const auto videos = loop.sink->videos();
    ASSERT_EQ(videos.size(), 2u);
    const auto key = test::decode_jpeg(videos[0].data);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->width, c.key_width);
    EXPECT_EQ(key->height, c.key_height);
    EXPECT_EQ(test::describe(videos[1]), "Video delta 128,64 64x64 of " + std::to_string(c.width) +
                                             "x" + std::to_string(c.height));
    const auto tile = test::decode_jpeg(videos[1].data);
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->width, c.tile_side);
    EXPECT_EQ(tile->height, c.tile_side);
  }
}

// With a bound on one message below what a picture is guessed at, a
// picture goes as bands of whole 16-row blocks from one capture (one time
// stamp), together covering its region. Whole frames and changed regions are
// guessed from their own kind: the first of each, with nothing to guess
// from, and every picture without a bound go whole.
TEST(CaptureLoop, PicturesLargerThanTheSinksBoundGoAsBandsOfOneCapture) {
  // part_counts lists the pictures that were split, in order: the region 64 rows high gives 4
  // bands and the frame of 480 rows gives 30. Pictures sent whole add no entry, which is why the
  // unbounded case expects an empty list.
  struct Case {
    const char* name;
    std::optional<std::size_t> bound;
    std::vector<std::size_t> part_counts;
  };
  for (const Case& c : {Case{"bound", std::size_t{1}, {4, 30}}, Case{"no bound", {}, {}}}) {
    SCOPED_TRACE(c.name);
    LoopHarness loop(10);
    loop.sink->set_video_message_bound(c.bound);
    loop.at(150ms, [&] { loop.feed->fill(kHandleA, {130, 70, 10, 10}, Rgb{255, 0, 0}); });
    // Columns 64 to 163 reach into two tiles, so the region is 128 wide. It is the second changed
    // region, the first with an earlier size to guess from.
    loop.at(250ms, [&] { loop.feed->fill(kHandleA, {64, 128, 100, 64}, Rgb{0, 255, 0}); });
    // Served at 500 ms, ahead of the periodic key frame at 600 ms. It is the second whole frame
    // and so has a guess as well.
    loop.at(450ms, [&] { loop.keyframe_request->store(true); });
    loop.run_for(550ms);

    EXPECT_EQ(loop.sink->part_counts(), c.part_counts);
    const auto videos = loop.sink->videos();
    std::vector<std::string> described;
    for (const auto& video : videos) described.push_back(test::describe(video));
    if (!c.bound) {
      EXPECT_THAT(
          described,
          ElementsAre("Video key 0,0 640x480 of 640x480", "Video delta 128,64 64x64 of 640x480",
                      "Video delta 64,128 128x64 of 640x480", "Video key 0,0 640x480 of 640x480"));
      continue;
    }
    // With every byte over the bound, one band per 16 rows.
    ASSERT_EQ(videos.size(), 1u + 1u + 4u + 30u);
    EXPECT_EQ(described[0], "Video key 0,0 640x480 of 640x480");
    EXPECT_EQ(described[1], "Video delta 128,64 64x64 of 640x480");
    const std::vector<std::string> region_bands = {
        "Video delta 64,128 128x16 of 640x480", "Video delta 64,144 128x16 of 640x480",
        "Video delta 64,160 128x16 of 640x480", "Video delta 64,176 128x16 of 640x480"};
    // The first two packets went whole; the next four are the bands of the second region.
    EXPECT_EQ(std::vector<std::string>(described.begin() + 2, described.begin() + 6), region_bands);
    // The requested key frame: 30 bands of the whole frame, none a key frame.
    for (std::size_t band = 0; band < 30; ++band) {
      // The bands of the key frame start at index 6, after 1 + 1 + 4 earlier packets.
      const auto& part = videos[6 + band];
      EXPECT_EQ(test::describe(part),
                "Video delta 0," + std::to_string(band * 16) + " 640x16 of 640x480");
      EXPECT_EQ(part.timestamp_ms, videos[6].timestamp_ms);
      // Each band carries the ratio of the whole picture, not its own share of the frame.
      EXPECT_FLOAT_EQ(part.dirty_ratio, 1.0f);
      const auto decoded = test::decode_jpeg(part.data);
      ASSERT_TRUE(decoded);
      EXPECT_EQ(decoded->width, 640);
      EXPECT_EQ(decoded->height, 16);
    }
  }
}

// With remote_active set, the unchanged screen still goes out as a key frame on each pass, and a
// remote_max_dim of 0 means no size limit: the 3840 x 2160 frame is not reduced to 1920 x 1080 as
// it is in the capped case.
TEST(CaptureLoop, AFixedStreamWithoutCapSendsEveryFrameWholeAndUnscaled) {
  LoopHarness loop(10, {monitor_a(3840, 2160)});
  loop.params->remote_active = true;
  loop.params->remote_max_dim = 0;
  loop.run_for(250ms);

  EXPECT_THAT(loop.timeline->times_of("Video key"), ElementsAre(0, 100, 200));
  const auto decoded = test::decode_jpeg(loop.sink->videos().at(2).data);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 3840);
  EXPECT_EQ(decoded->height, 2160);
}

TEST(CaptureLoop, AFixedStreamEncodesAtItsQualityClampedAndIsNeverSlowedDown) {
  LoopHarness loop(10);
  loop.params->remote_active = true;
  // Below the lowest quality a fixed stream accepts, so the packets are encoded at 20.
  loop.params->remote_quality = 15;
  // Five refusals would lower the quality and the pace of an adaptive stream; here neither may
  // move.
  loop.sink->refuse_videos(5);
  loop.run_for(800ms);

  const auto qualities = loop.packet_qualities();
  ASSERT_EQ(qualities.size(), 8u);
  for (const int quality : qualities) EXPECT_EQ(quality, 20);
  for (const long sleep : loop.sleeps_ms()) EXPECT_EQ(sleep, 100);
}

// A refusal takes 10 off the quality, but not below 48: 72, 62, 52, then 48 instead of 42. The
// fourth refusal leaves it at 48, and from the fifth packet on each one taken adds 1.
TEST(CaptureLoop, RefusedPacketsLowerQualityByTenToFortyEightAndHalveTheFrameRate) {
  LoopHarness loop(10);
  change_a_tile_every_grab(loop);
  loop.sink->refuse_videos(4);
  loop.run_for(1900ms);

  const auto qualities = loop.packet_qualities();
  ASSERT_GE(qualities.size(), 14u);
  EXPECT_EQ(std::vector<int>(qualities.begin(), qualities.begin() + 14),
            (std::vector<int>{72, 62, 52, 48, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57}));
  // The pace follows the quality after each packet: below 57, 10 fps becomes 8.
  const auto sleeps = loop.sleeps_ms();
  // Sleep 11 follows the packet sent at 55, which raises the quality to 56, still below 57. The
  // packet at 56 raises it to 57, so sleep 12 is back to 100 ms. Half of 10 fps would mean 200 ms;
  // the 125 ms show that the rate is held at 8.
  ASSERT_GE(sleeps.size(), 14u);
  EXPECT_EQ(sleeps[0], 100);
  for (std::size_t i = 1; i <= 11; ++i) EXPECT_EQ(sleeps[i], 125) << "pass " << i;
  EXPECT_EQ(sleeps[12], 100);
}

TEST(CaptureLoop, TakenPacketsRaiseQualityToNinetyTwoAndARequestResetsItTo72) {
  LoopHarness loop(30);
  // A changed tile in each grab makes each pass send a packet, so the packet index counts the
  // steps in quality.
  change_a_tile_every_grab(loop);
  loop.at(1000ms, [&] { loop.keyframe_request->store(true); });
  loop.run_for(1040ms);

  const auto qualities = loop.packet_qualities();
  ASSERT_EQ(qualities.size(), 32u);  // passes every 33 ms: 31 before the request, one after
  for (std::size_t i = 0; i < 31; ++i) {
    // One step for each packet taken: packet 20 is the first at 92, and the later ones stay there.
    EXPECT_EQ(qualities[i], std::min<int>(72 + static_cast<int>(i), 92)) << "packet " << i;
  }
  // Pass 30 is at 990 ms and pass 31 at 1023 ms, so the request at 1000 ms is served by the last
  // packet, which drops from 92 to 72.
  EXPECT_EQ(qualities[31], 72);
}

TEST(CaptureLoop, FrameRateZeroRunsAtOneFramePerSecond) {
  LoopHarness loop(0);
  loop.run_for(3500ms);
  EXPECT_EQ(loop.console.front(), "[Pellox Engine] Capture loop started (monitor 65, 1 fps)");
  // Passes run at 0, 1000, 2000 and 3000 ms. The stop at 3500 ms does not cut the last sleep
  // short, so it is recorded in full.
  EXPECT_THAT(loop.sleeps_ms(), ElementsAre(1000, 1000, 1000, 1000));
}

TEST(CaptureLoop, PacingCountsCaptureTimeAgainstTheInterval) {
  LoopHarness loop(10);
  // Each grab takes 30 ms of fake time, which leaves 70 of the 100 ms interval to sleep; passes
  // still start 100 ms apart.
  loop.feed->on_grab([&] { loop.clock.advance(30ms); });
  loop.run_for(300ms);
  EXPECT_THAT(loop.sleeps_ms(), ElementsAre(70, 70, 70));
}

TEST(CaptureLoop, AMonitorSwitchReannouncesAndSendsTheNewMonitorWhole) {
  LoopHarness loop(10);
  // This point lies on the second monitor. While the left one is captured it is held to x = 639;
  // after the switch it becomes 700 - 640 = 60, and y = 300 is held to 239, the last row of 240.
  loop.pointer->move_to(700, 300);
  loop.at(250ms, [&] { loop.monitor_cell->store(kIdB); });
  // Storing the id already in use must not count as a switch, so nothing is announced at 500 ms.
  loop.at(450ms, [&] { loop.monitor_cell->store(kIdB); });
  loop.run_for(600ms);

  const auto texts = loop.timeline->texts();
  ASSERT_GE(texts.size(), 6u);
  // First the left monitor (cursor held at its right edge), then the switch at 300 ms.
  EXPECT_THAT(loop.timeline->times_of("MonitorList"), ElementsAre(0, 300));
  EXPECT_THAT(loop.timeline->times_of("EncoderReady"), ElementsAre(0, 300));
  // The first pass adds six entries: the viewer line, list, encoder, key frame, streaming line and
  // cursor. The switch repeats neither of the two host-log lines.
  const std::size_t after_first_pass = 6;
  EXPECT_THAT(loop.timeline->since(after_first_pass),
              ElementsAre("MonitorList 2", "EncoderReady jpeg-delta 320x240",
                          "Video key 0,0 320x240 of 320x240", "Cursor 60,239"));
  EXPECT_EQ(texts[5], "Cursor 639,300");
  EXPECT_EQ(loop.count_console("[Pellox Engine] Switched capture to monitor 66"), 1);
  EXPECT_EQ(loop.count_console("[Pellox Engine] encoder ready: jpeg-delta @ 320x240 (hw=false)"),
            1);
}

TEST(CaptureLoop, AMonitorThatIsGoneGivesWayToThePrimaryAndThePageIsToldOnce) {
  LoopHarness loop(10);
  std::vector<std::uint32_t> replaced;
  // Set before the run, since the loop calls it from inside run_for().
  loop.session.monitor_replaced = [&](std::uint32_t id) { replaced.push_back(id); };
  PlatformMonitor primary_b = monitor_b();
  primary_b.is_primary = true;
  // At 250 ms the left monitor is unplugged: its grab fails, and it is no longer listed.
  loop.at(250ms, [&] {
    // Both changes belong to one action. A failed grab on a monitor that is still listed is an
    // ordinary capture error; only together with its absence from the list does it make the loop
    // move to the primary.
    loop.feed->layout()->set(std::vector<PlatformMonitor>{primary_b});
    loop.feed->fail_grabs(1, "the monitor went away");
  });
  loop.run_for(600ms);

  // The loop itself writes the new id into the shared cell, so the cell and the callback agree.
  // The failed pass at 300 ms makes the change, and the pass at 400 ms is the first to capture the
  // new monitor.
  EXPECT_EQ(loop.monitor_cell->load(), kIdB);
  EXPECT_EQ(replaced, std::vector<std::uint32_t>{kIdB});
  EXPECT_THAT(loop.timeline->times_of(
                  "host-log: monitor 65 is gone — sharing monitor 66 (Display) instead"),
              ElementsAre(300));
  EXPECT_TRUE(loop.timeline->times_of("host-log: capture error").empty());
  // The next pass streams the primary monitor, announced afresh and whole.
  EXPECT_THAT(loop.timeline->times_of("MonitorList"), ElementsAre(0, 400));
  EXPECT_THAT(loop.timeline->times_of("Video key 0,0 320x240 of 320x240"), ElementsAre(400));
  EXPECT_EQ(loop.count_console("error: [Pellox Engine] capture error: the monitor went away"), 1);
}

// A request from a viewer who joins others brings the list and a key frame, but the encoder is not
// announced again and no second attach line appears.
TEST(CaptureLoop, AdmissionWhileWatchingSendsListAndKeyFrameOnly) {
  LoopHarness loop(10);
  loop.at(350ms, [&] { loop.keyframe_request->store(true); });
  loop.run_for(450ms);
  // Passes at 0..400 ms; the request lands in the pass at 400 ms.
  EXPECT_THAT(loop.timeline->times_of("MonitorList"), ElementsAre(0, 400));
  EXPECT_THAT(loop.timeline->times_of("Video key"), ElementsAre(0, 400));
  EXPECT_THAT(loop.timeline->times_of("EncoderReady"), ElementsAre(0));
  EXPECT_EQ(loop.timeline->times_of("host-log: viewer attached").size(), 1u);
}

TEST(CaptureLoop, WithoutViewersItOnlyWaitsAndAReturningViewerIsNotReannounced) {
  LoopHarness loop(10);
  loop.sink->set_has_peers(false);
  loop.at(500ms, [&] { loop.sink->set_has_peers(true); });
  loop.at(750ms, [&] { loop.sink->set_has_peers(false); });
  // Runs before the pass at 1000 ms, so that pass already sees the viewer and streams at once.
  loop.at(1000ms, [&] {
    loop.sink->set_has_peers(true);
    loop.keyframe_request->store(true);  // as its admission does
  });
  loop.run_for(1050ms);

  // Idle waits of 200 ms until the viewer comes at 600 ms; it leaves at 800 and is back at 1000.
  EXPECT_THAT(loop.sleeps_ms(), ElementsAre(200, 200, 200, 100, 100, 200, 100));
  // Grabs at 600, 700 and 1000 ms; the idle waits touch no frame. The encoder announced at 600 ms
  // survives the gap, while the viewer and streaming lines are written again.
  EXPECT_EQ(loop.feed->grab_count(), 3);
  EXPECT_THAT(loop.timeline->times_of("host-log: viewer attached"), ElementsAre(600, 1000));
  EXPECT_THAT(loop.timeline->times_of("host-log: streaming video"), ElementsAre(600, 1000));
  EXPECT_THAT(loop.timeline->times_of("EncoderReady"), ElementsAre(600));
}

TEST(CaptureLoop, AFrameThatCannotBeEncodedSendsNoPacketAndSharesTheOnceFlagWithCaptureErrors) {
  // Grabbing a 0 x 0 monitor succeeds, and it is the encoding that yields nothing. The page hears
  // of it once, at 0 ms.
  LoopHarness loop(10, {monitor_a(0, 0)});
  loop.at(250ms, [&] { loop.feed->fail_grabs(2, "grab failed"); });
  loop.run_for(500ms);

  EXPECT_TRUE(loop.sink->videos().empty());
  EXPECT_THAT(loop.timeline->times_of("host-log: encode produced no packet (0x0 — size mismatch?)"),
              ElementsAre(0));
  EXPECT_TRUE(loop.timeline->times_of("host-log: capture error").empty());
  // The failures at 300 and 400 ms reach the console, but the page stays quiet because the encode
  // message has already used up its one notice for this attach.
  EXPECT_EQ(loop.count_console("error: [Pellox Engine] capture error: grab failed"), 2);
}

TEST(CaptureLoop, CursorGoesOutWhenItMovesClampedToTheCapturedMonitor) {
  LoopHarness loop(10);
  loop.pointer->move_to(-50, 20);
  loop.at(150ms, [&] { loop.pointer->move_to(300, 200); });
  loop.at(350ms, [&] { loop.pointer->fail("pointer unreadable"); });
  // Readable again, but at the position sent last, so nothing goes out at 600 ms: a failed read
  // does not make the loop forget what it sent.
  loop.at(550ms, [&] { loop.pointer->move_to(300, 200); });
  loop.at(650ms, [&] { loop.pointer->move_to(5000, 5000); });
  loop.run_for(800ms);
  EXPECT_THAT(loop.timeline->times_of("Cursor"), ElementsAre(0, 200, 700));
  EXPECT_EQ(loop.timeline->texts().back(), "Cursor 639,479");
}

TEST(CaptureLoop, WithoutAPointerSourceNoCursorIsSent) {
  LoopHarness loop(10);
  loop.pointer_available = false;
  loop.run_for(300ms);
  EXPECT_TRUE(loop.timeline->times_of("Cursor").empty());
  EXPECT_EQ(loop.sink->videos().size(), 1u);
}

// Flat 64 x 64 blocks of eight colours over a gradient band.
std::vector<std::uint8_t> synthetic_frame(std::uint32_t width, std::uint32_t height) {
  static constexpr std::uint8_t kColours[8][3] = {{250, 250, 250}, {20, 20, 20},  {200, 40, 40},
                                                  {40, 160, 60},   {30, 60, 200}, {240, 200, 40},
                                                  {120, 120, 120}, {90, 30, 140}};
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = rgba.data() + (std::size_t{y} * width + x) * 4;
      // The bottom 64 rows carry the gradient, which tests smooth shading next to the flat blocks.
      // The height has to be at least 64, because the subtraction is unsigned and would wrap.
      if (y >= height - 64) {
        p[0] = static_cast<std::uint8_t>(x * 255 / width);
        p[1] = static_cast<std::uint8_t>(255 - x * 255 / width);
        p[2] = 128;
      } else {
        // Moving one block to the right shifts the colour index by 1 and moving one down by 3,
        // modulo 8, so blocks side by side or stacked differ in colour.
        const auto* c = kColours[(x / 64 + y / 64 * 3) % 8];
        p[0] = c[0], p[1] = c[1], p[2] = c[2];
      }
      p[3] = 255;
    }
  }
  return rgba;
}

// Mean absolute difference over the three colour channels, in memory order, between `decoded` and
// the (x, y, w, h) part of `image` `image_width` wide.
double mean_error(const test::DecodedJpeg& decoded, const std::vector<std::uint8_t>& image,
                  std::uint32_t image_width, std::uint32_t x0, std::uint32_t y0) {
  double total = 0;
  for (int y = 0; y < decoded.height; ++y) {
    for (int x = 0; x < decoded.width; ++x) {
      const std::uint8_t* d = decoded.bgra.data() + (std::size_t(y) * decoded.width + x) * 4;
      // The source row uses the stride of the full image and the decoded row that of the cut-out,
      // so a tile can be compared with its place in the frame.
      const std::uint8_t* s = image.data() + ((y0 + y) * std::size_t{image_width} + x0 + x) * 4;
      for (int c = 0; c < 3; ++c) total += std::abs(int{d[c]} - int{s[c]});
    }
  }
  // An empty picture gives 0 / 0, which is not a number; it compares as false, so the EXPECT_LT
  // calls fail on it rather than pass.
  return total / (3.0 * decoded.width * decoded.height);
}

TEST(CaptureLoop, DecodedPacketsShowTheCapturedPixelsWithinJpegTolerance) {
  LoopHarness loop(10);
  auto image = synthetic_frame(640, 480);
  loop.feed->set_image(kHandleA, 640, 480, image);
  // Recolours the tile in column 3, row 2, in `image` itself, captured by reference. After the run
  // `image` is therefore the second frame, and the first has to be generated anew to check the key
  // frame.
  loop.at(50ms, [&] {
    for (std::uint32_t y = 128; y < 192; ++y) {
      for (std::uint32_t x = 192; x < 256; ++x) {
        std::uint8_t* p = image.data() + (y * 640 + x) * 4;
        p[0] = 10, p[1] = 220, p[2] = 230;
      }
    }
    loop.feed->set_image(kHandleA, 640, 480, image);
  });
  loop.run_for(150ms);

  const auto videos = loop.sink->videos();
  ASSERT_EQ(videos.size(), 2u);
  const auto key = test::decode_jpeg(videos[0].data);
  ASSERT_TRUE(key);
  ASSERT_EQ(key->width, 640);
  const auto first = synthetic_frame(640, 480);
  EXPECT_LT(mean_error(*key, first, 640, 0, 0), 4.0);

  ASSERT_EQ(test::describe(videos[1]), "Video delta 192,128 64x64 of 640x480");
  const auto tile = test::decode_jpeg(videos[1].data);
  ASSERT_TRUE(tile);
  // The offset (192, 128) is where the tile sits in the frame; its decoded pixels start at (0, 0).
  EXPECT_LT(mean_error(*tile, image, 640, 192, 128), 3.0);
}

}  // namespace
}  // namespace pellox
