#include "app/shell/page_event_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace pellox {
namespace {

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

TEST(PageEventQueue, ReplacesAWaitingVideoPacketWithTheNewestAtTheEnd) {
  PageEventQueue queue;
  queue.push({"video-packet", "1"});
  queue.push({"cursor-update", "a"});
  queue.push({"video-packet", "2"});
  queue.push({"net-stats", "b"});
  queue.push({"video-packet", "3"});
  EXPECT_EQ(drain_names(queue),
            (std::vector<std::string>{"cursor-update:a", "net-stats:b", "video-packet:3"}));
  const auto losses = queue.take_losses();
  EXPECT_EQ(losses.replaced_packets, 2u);
  EXPECT_EQ(losses.dropped_events, 0u);
  EXPECT_FALSE(queue.take_losses().any());
}

TEST(PageEventQueue, DeliveredPacketsAreNotReplaced) {
  PageEventQueue queue;
  queue.push({"video-packet", "1"});
  ASSERT_TRUE(queue.pop());
  queue.push({"video-packet", "2"});
  EXPECT_EQ(drain_names(queue), (std::vector<std::string>{"video-packet:2"}));
  EXPECT_FALSE(queue.take_losses().any());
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

TEST(PageEventQueue, AVideoPacketMakesRoomByReplacingTheOneWaiting) {
  PageEventQueue queue(100);
  queue.push({"video-packet", std::string(60, 'a')});
  queue.push({"video-packet", std::string(60, 'b')});
  EXPECT_EQ(queue.take_losses().dropped_events, 0u);
  EXPECT_EQ(drain_names(queue), (std::vector<std::string>{"video-packet:" + std::string(60, 'b')}));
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
  const std::string megabyte(1024 * 1024, 'A');
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&] {
      for (int i = 0; i < 75; ++i) {
        queue.push({"video-packet", megabyte});
        queue.push({"host-log", "\"line\""});
      }
    });
  }
  for (auto& producer : producers) producer.join();
  EXPECT_LE(queue.peak_bytes(), kBound);
  const auto losses = queue.take_losses();
  EXPECT_EQ(losses.replaced_packets, 299u);
  std::size_t packets = 0, logs = 0;
  while (auto event = queue.pop()) (event->name == "video-packet" ? packets : logs)++;
  EXPECT_EQ(packets, 1u);
  EXPECT_EQ(logs, 300u);
}

TEST(PageEventQueue, LossesLineSaysWhatWasLost) {
  EXPECT_EQ(
      page_event_losses_line({.replaced_packets = 3, .dropped_events = 2, .dropped_bytes = 9}, 64),
      "[Pellox] page events lost under backlog: 3 video packets replaced by newer ones, 2 "
      "events (9 bytes) dropped at the 64-byte bound");
}

}  // namespace
}  // namespace pellox
