#include "app/shell/page_event_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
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

std::string video(const std::string& data) {
  return "video:" +
         base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// Each event's name and payload; a video packet as video(its data).
std::vector<std::string> drain_data(PageEventQueue& queue) {
  std::vector<std::string> seen;
  while (auto event = queue.pop()) {
    if (event->name != "video-packet") {
      seen.push_back(event->name + ":" + event->payload_json);
      continue;
    }
    seen.push_back("video:" +
                   nlohmann::json::parse(event->payload_json).at("data_base64").get<std::string>());
  }
  return seen;
}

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
  EXPECT_EQ(drain_data(queue),
            (std::vector<std::string>{"cursor-update:a", "net-stats:b", video("4"), video("5")}));
  const auto losses = queue.take_losses();
  EXPECT_EQ(losses.overtaken_packets, 3u);
  EXPECT_EQ(losses.dropped_events, 0u);
  EXPECT_FALSE(queue.take_losses().any());
  EXPECT_EQ(queue.queued_bytes(), 0u);
}

TEST(PageEventQueue, DeliveredPacketsAreNotDropped) {
  PageEventQueue queue;
  queue.push({"video-packet", packet(false, "1")});
  ASSERT_TRUE(queue.pop());
  queue.push({"video-packet", packet(true, "2")});
  EXPECT_EQ(drain_data(queue), (std::vector<std::string>{video("2")}));
  EXPECT_FALSE(queue.take_losses().any());
}

TEST(PageEventQueue, ReadsTheKeyFrameFlagOfTheEnginesOwnPayload) {
  EXPECT_TRUE(is_key_frame_payload(packet(true, "x")));
  EXPECT_FALSE(is_key_frame_payload(packet(false, "x")));
  EXPECT_FALSE(is_key_frame_payload(""));
}

TEST(PageEventQueue, DropsWhatDoesNotFitTheByteBoundAndCountsIt) {
  PageEventQueue queue(100);
  EXPECT_TRUE(queue.push({"host-log", std::string(80, 'x')}));   // 88 bytes
  EXPECT_FALSE(queue.push({"host-log", std::string(10, 'y')}));  // 18 more: over
  queue.push({"a", "1"});                                        // 2 more: fits
  EXPECT_LE(queue.queued_bytes(), 100u);
  const auto losses = queue.take_losses();
  EXPECT_EQ(losses.dropped_events, 1u);
  EXPECT_EQ(losses.dropped_bytes, 18u);
  EXPECT_EQ(drain_names(queue).size(), 2u);
  EXPECT_EQ(queue.queued_bytes(), 0u);
  EXPECT_EQ(queue.peak_bytes(), 90u);
}

TEST(PageEventQueue, AKeyFrameMakesRoomByDroppingWhatItPaintsOver) {
  const std::string delta = packet(false, std::string(300, 'a'));
  const std::string key = packet(true, std::string(300, 'b'));
  PageEventQueue queue(delta.size() + key.size() + 20);
  queue.push({"video-packet", delta});
  queue.push({"video-packet", delta});  // does not fit: dropped
  queue.push({"video-packet", key});    // fits once the first is dropped
  const auto losses = queue.take_losses();
  EXPECT_EQ(losses.dropped_events, 1u);
  EXPECT_EQ(losses.overtaken_packets, 1u);
  EXPECT_EQ(drain_data(queue), (std::vector<std::string>{video(std::string(300, 'b'))}));
}

TEST(PageEventQueue, WakesTheConsumerOnceUntilItSawTheQueueEmpty) {
  PageEventQueue queue;
  EXPECT_TRUE(queue.push({"a", "1"}));
  EXPECT_FALSE(queue.push({"b", "2"}));
  ASSERT_TRUE(queue.pop());
  EXPECT_FALSE(queue.push({"c", "3"}));  // the consumer has not seen it empty yet
  ASSERT_TRUE(queue.pop());
  ASSERT_TRUE(queue.pop());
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
  for (auto& producer : producers) producer.join();
  EXPECT_LE(queue.peak_bytes(), kBound);
  const auto losses = queue.take_losses();
  EXPECT_EQ(losses.overtaken_packets, 299u);
  std::size_t packets = 0, logs = 0;
  while (auto event = queue.pop()) (event->name == "video-packet" ? packets : logs)++;
  EXPECT_EQ(packets, 1u);
  EXPECT_EQ(logs, 300u);
}

TEST(PageEventQueue, LossesLineSaysWhatWasLost) {
  EXPECT_EQ(
      page_event_losses_line({.overtaken_packets = 3, .dropped_events = 2, .dropped_bytes = 9}, 64),
      "[Pellox] page events lost under backlog: 3 video packets painted over by a key frame, 2 "
      "events (9 bytes) dropped at the 64-byte bound");
}

}  // namespace
}  // namespace pellox
