/*
 * Checks the queue that carries events from engine threads to the page, and above all what it
 * gives up when the page falls behind. Video packets are bounded by bytes and may be dropped,
 * either because a later key frame makes them needless or because room is short. Other events are
 * bounded by count and are refused only beyond it. The tests push events, drain the queue with
 * pop, and read the drops from take_losses, which hands over the counts and starts them again.
 */
#include "app/shell/page_event_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/transport/page_payloads.h"

namespace pellox {
namespace {

// A "video-packet" payload as the viewer session writes it, carrying `data`.
std::string packet(bool key_frame, const std::string& data) {
  EncodedVideoPacket video;
  video.data.assign(data.begin(), data.end());
  video.is_keyframe = key_frame;
  video.full_width = 64;
  video.full_height = 48;
  return video_packet_to_json(video);
}

// The data stays in base64, so it compares directly with the data_base64 field of a drained
// payload.
std::string video(const std::string& data) {
  return "video:" +
         base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// Each event's name and payload; a video packet as video(its data).
std::vector<std::string> drain_data(PageEventQueue& queue) {
  std::vector<std::string> seen;
  while (auto event = queue.pop()) {
    // Only video payloads are parsed: the others here are often bare text such as "a", which is
    // not JSON and would make parse throw.
    if (event->name != "video-packet") {
      seen.push_back(event->name + ":" + event->payload_json);
      continue;
    }
    seen.push_back("video:" +
                   nlohmann::json::parse(event->payload_json).at("data_base64").get<std::string>());
  }
  return seen;
}

// Leaves payloads as they are, for tests that use plain text or only count what is left.
std::vector<std::string> drain_names(PageEventQueue& queue) {
  std::vector<std::string> names;
  while (auto event = queue.pop()) names.push_back(event->name + ":" + event->payload_json);
  return names;
}

TEST(PageEventQueue, KeepsTheOrderOfPushes) {
  PageEventQueue queue;
  queue.push({"host-log", "1"});
  queue.push({"viewers", "2"});
  queue.push({"host-log", "3"});
  EXPECT_EQ(drain_names(queue),
            (std::vector<std::string>{"host-log:1", "viewers:2", "host-log:3"}));
}

TEST(PageEventQueue, KeepsEveryDeltaPacketInItsPlace) {
  PageEventQueue queue;
  queue.push({"video-packet", packet(false, "1")});
  queue.push({"cursor-update", "a"});
  queue.push({"video-packet", packet(false, "2")});
  EXPECT_EQ(drain_data(queue),
            (std::vector<std::string>{video("1"), "cursor-update:a", video("2")}));
  EXPECT_FALSE(queue.take_losses().any());
}

TEST(PageEventQueue, AKeyFrameDropsTheVideoPacketsWaitingBeforeIt) {
  PageEventQueue queue;
  queue.push({"video-packet", packet(false, "1")});
  queue.push({"cursor-update", "a"});
  queue.push({"video-packet", packet(true, "2")});
  queue.push({"video-packet", packet(false, "3")});
  queue.push({"net-stats", "b"});
  queue.push({"video-packet", packet(true, "4")});
  queue.push({"video-packet", packet(false, "5")});
  // Key frame 2 drops packet 1, then key frame 4 drops 2 and 3, which makes three overtaken.
  // Packet 5 came after the last key frame and stays, and the events between the packets keep
  // their order.
  EXPECT_EQ(drain_data(queue),
            (std::vector<std::string>{"cursor-update:a", "net-stats:b", video("4"), video("5")}));
  const auto losses = queue.take_losses();
  EXPECT_EQ(losses.overtaken_packets, 3u);
  EXPECT_EQ(losses.evicted_packets, 0u);
  // The first call took the counts with it, so a second one finds nothing to report.
  EXPECT_FALSE(queue.take_losses().any());
  EXPECT_EQ(queue.queued_bytes(), 0u);
}

TEST(PageEventQueue, DeliveredPacketsAreNotDropped) {
  PageEventQueue queue;
  queue.push({"video-packet", packet(false, "1")});
  // Once popped, packet 1 is no longer in the queue, so the key frame has nothing to drop and no
  // loss is counted.
  ASSERT_TRUE(queue.pop());
  queue.push({"video-packet", packet(true, "2")});
  EXPECT_EQ(drain_data(queue), (std::vector<std::string>{video("2")}));
  EXPECT_FALSE(queue.take_losses().any());
}

// What the page has not taken counts the video on its way and what the page
// said waits there for its decode, as it last said.
TEST(PageEventQueue, UntakenVideoIsWhatIsQueuedAndWhatThePageLastSaidItHolds) {
  PageEventQueue queue;
  queue.push({"video-packet", packet(false, "1")});
  queue.push({"host-log", "line"});
  const std::size_t queued = queue.queued_bytes();
  ASSERT_GT(queued, 0u);
  EXPECT_EQ(queue.untaken_bytes(), queued);
  queue.set_page_backlog(5000);
  // The page's figure is added to the queued bytes. Each new report replaces the last one, so the
  // 0 below clears the 5000.
  EXPECT_EQ(queue.untaken_bytes(), queued + 5000);
  ASSERT_TRUE(queue.pop());
  // The host-log event is still queued here but adds nothing, since only video counts towards the
  // bytes.
  EXPECT_EQ(queue.untaken_bytes(), 5000u);
  queue.set_page_backlog(0);
  EXPECT_EQ(queue.untaken_bytes(), 0u);
}

TEST(PageEventQueue, ReadsTheKeyFrameFlagOfTheEnginesOwnPayload) {
  EXPECT_TRUE(is_key_frame_payload(packet(true, "x")));
  EXPECT_FALSE(is_key_frame_payload(packet(false, "x")));
  EXPECT_FALSE(is_key_frame_payload(""));
}

// Connection, consent, viewer and file events must reach the page however
// much video waits: video makes room, never they.
TEST(PageEventQueue, KeepsEveryOtherEventWhenVideoFillsTheByteBound) {
  const std::string delta = packet(false, std::string(300, 'a'));
  // An event costs its name plus its payload. The packets below carry 300 characters each, so they
  // all cost the same and the bound holds exactly two.
  const std::size_t one = std::string("video-packet").size() + delta.size();
  PageEventQueue queue(2 * one);
  queue.push({"video-packet", packet(false, std::string(300, '1'))});
  queue.push({"video-packet", packet(false, std::string(300, '2'))});
  const std::vector<std::string> others = {"connection-lost", "connection-request", "viewers",
                                           "file-offer", "host-log"};
  for (const std::string& name : others) queue.push({name, std::string(500, 'x')});
  queue.push({"video-packet", packet(false, std::string(300, '3'))});  // evicts "1"
  EXPECT_EQ(queue.queued_bytes(), 2 * one);
  std::vector<std::string> expected = {video(std::string(300, '2'))};
  for (const std::string& name : others) expected.push_back(name + ":" + std::string(500, 'x'));
  expected.push_back(video(std::string(300, '3')));
  const auto losses = queue.take_losses();
  EXPECT_EQ(losses.evicted_packets, 1u);
  EXPECT_EQ(losses.evicted_bytes, one);
  EXPECT_TRUE(losses.refused_events.empty());
  EXPECT_EQ(drain_data(queue), expected);
  EXPECT_EQ(queue.queued_bytes(), 0u);
  // The oldest packet leaves before the new one is counted, so even the peak never shows three
  // packets.
  EXPECT_EQ(queue.peak_bytes(), 2 * one);
}

TEST(PageEventQueue, DropsOnlyAVideoPacketLargerThanTheWholeBound) {
  const std::string small = packet(false, "s");
  const std::string huge = packet(false, std::string(400, 'h'));
  // The bound equals the payload alone, so the 12 characters of the name put the packet over it.
  PageEventQueue queue(huge.size());  // "video-packet" itself makes it too large
  queue.push({"video-packet", small});
  queue.push({"video-packet", huge});
  const auto losses = queue.take_losses();
  // The packet that can never fit is the one dropped, and is counted as evicted. The small one
  // stays, because removing it would not have made enough room.
  EXPECT_EQ(losses.evicted_packets, 1u);
  EXPECT_EQ(losses.evicted_bytes, std::string("video-packet").size() + huge.size());
  EXPECT_EQ(drain_data(queue), (std::vector<std::string>{video("s")}));
}

TEST(PageEventQueue, BoundsTheOtherEventsByCountAndNamesWhatItRefused) {
  PageEventQueue queue(kPageEventByteBound, 3);
  EXPECT_TRUE(queue.push({"host-log", "1"}));
  queue.push({"viewers", "2"});
  queue.push({"video-packet", packet(false, "v")});  // video does not count
  queue.push({"host-log", "3"});
  queue.push({"connection-lost", "4"});  // over the count: refused
  queue.push({"host-log", "5"});         // and so is this
  // This takes the first host-log event and frees one of the three places, which file-end then
  // fills.
  ASSERT_TRUE(queue.pop());              // room for one again
  queue.push({"file-end", "6"});
  const auto losses = queue.take_losses();
  EXPECT_EQ(losses.refused_events,
            (std::map<std::string, std::uint64_t>{{"connection-lost", 1}, {"host-log", 1}}));
  EXPECT_EQ(losses.evicted_packets, 0u);
  // What remains is viewers, the video packet, the second host-log event and file-end.
  EXPECT_EQ(drain_names(queue).size(), 4u);
}

TEST(PageEventQueue, AKeyFrameMakesRoomByDroppingWhatItPaintsOver) {
  const std::string delta = packet(false, std::string(300, 'a'));
  const std::string key = packet(true, std::string(300, 'b'));
  // Two event names take 24 bytes and only 20 are added here, so no two of these packets fit
  // together. The key frame fits because the waiting delta is dropped first, and that drop counts
  // as overtaken, not evicted.
  PageEventQueue queue(delta.size() + key.size() + 20);
  queue.push({"video-packet", delta});
  queue.push({"video-packet", delta});  // does not fit beside the first: evicts it
  queue.push({"video-packet", key});    // paints over the second
  const auto losses = queue.take_losses();
  EXPECT_EQ(losses.evicted_packets, 1u);
  EXPECT_EQ(losses.overtaken_packets, 1u);
  EXPECT_EQ(drain_data(queue), (std::vector<std::string>{video(std::string(300, 'b'))}));
}

// push returns true when the consumer has to be woken. After that it returns false until a pop has
// come back empty, so a consumer must drain until pop gives nothing; if it stopped after the last
// event, later pushes would wake nobody.
TEST(PageEventQueue, WakesTheConsumerOnceUntilItSawTheQueueEmpty) {
  PageEventQueue queue;
  EXPECT_TRUE(queue.push({"a", "1"}));
  EXPECT_FALSE(queue.push({"b", "2"}));
  ASSERT_TRUE(queue.pop());
  EXPECT_FALSE(queue.push({"c", "3"}));  // the consumer has not seen it empty yet
  ASSERT_TRUE(queue.pop());
  ASSERT_TRUE(queue.pop());
  // The queue was already empty after the pop above, but only this failed pop makes the next push
  // ask for a wake-up.
  EXPECT_FALSE(queue.pop());
  EXPECT_TRUE(queue.push({"d", "4"}));
}

TEST(PageEventQueue, ABurstOfLargePacketsFromManyThreadsStaysWithinTheBound) {
  constexpr std::size_t kBound = 8 * 1024 * 1024;
  PageEventQueue queue(kBound);
  const std::string key_frame = packet(true, std::string(1024 * 1024, 'A'));
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&] {
      for (int i = 0; i < 75; ++i) {
        queue.push({"video-packet", key_frame});
        queue.push({"host-log", "\"line\""});
      }
    });
  }
  // The producers hold the queue by reference, and the counts below are final only once all of
  // them have ended.
  for (auto& producer : producers) producer.join();
  EXPECT_LE(queue.peak_bytes(), kBound);
  const auto losses = queue.take_losses();
  // Four threads push 75 key frames each, 300 in all. Each one replaces the one still waiting, so
  // 299 are overtaken and the last survives, whatever order the threads run in.
  EXPECT_EQ(losses.overtaken_packets, 299u);
  std::size_t packets = 0, logs = 0;
  while (auto event = queue.pop()) (event->name == "video-packet" ? packets : logs)++;
  EXPECT_EQ(packets, 1u);
  EXPECT_EQ(logs, 300u);
}

TEST(PageEventQueue, LossesLinesSayWhatWasLost) {
  struct Case {
    PageEventLosses losses;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {{.overtaken_packets = 3, .evicted_packets = 2, .evicted_bytes = 9, .refused_events = {}},
       {"[Pellox] page events lost under backlog: 3 video packets painted over by a key frame, 2 "
        "video packets (9 bytes) dropped at the 64-byte bound"}},
      {{.overtaken_packets = 0,
        .evicted_packets = 0,
        .evicted_bytes = 0,
        .refused_events = {{"connection-lost", 1}, {"host-log", 4}}},
       {"[Pellox] the page has not taken its last 16 events; refused: connection-lost x1 "
        "host-log x4"}},
      {{.overtaken_packets = 1,
        .evicted_packets = 0,
        .evicted_bytes = 0,
        .refused_events = {{"viewers", 2}}},
       {"[Pellox] page events lost under backlog: 1 video packets painted over by a key frame, 0 "
        "video packets (0 bytes) dropped at the 64-byte bound",
        "[Pellox] the page has not taken its last 16 events; refused: viewers x2"}},
      {{}, {}},
  };
  // 64 and 16 are the byte bound and the event count quoted in the texts. The video line appears
  // if either packet count is above zero and then prints both, the refusal line only if an event
  // was refused, and no losses give no lines.
  for (const Case& c : cases) EXPECT_EQ(page_event_losses_lines(c.losses, 64, 16), c.lines);
}

}  // namespace
}  // namespace pellox
