/*
 * Checks that a fan-out over several sinks passes each push to all of them and joins their answers
 * into one. Real peer sets with a single queued peer show what arrives at the far end, and
 * recording sinks show the parts and bounds. A push answers false as soon as one sink refuses, yet
 * the others still receive it. The outbound queue, in contrast, comes from one inner sink only.
 */
#include "engine/transport/fan_out_sink.h"

#include <asio.hpp>

#include <gtest/gtest.h>

#include "engine/transport/outbound_receiver.h"
#include "engine/transport/peer_set.h"
#include "fakes/recording_peer_sink.h"

namespace pellox {
namespace {

using Bytes = std::vector<std::uint8_t>;

EncodedVideoPacket packet() { return EncodedVideoPacket{.data = {9}, .timestamp_ms = 3}; }

// A peer set with one peer, whose receiving end stays here so that a test can count or read what
// was queued. The members are built before the constructor's body runs, so the list and the queue
// exist when the peer is added.
struct SinkWithPeer {
  std::shared_ptr<PeerSet> sink = std::make_shared<PeerSet>();
  OutboundChannel channel = make_outbound_queue();
  SinkWithPeer() { add_peer(*sink->list(), 0, channel.queue); }
};

TEST(FanOutSink, WithoutSinksTakesVideoHasNoPeersAndNoQueue) {
  FanOutSink fan_out({});
  // With no sink there is none that could refuse, so the push counts as taken.
  EXPECT_TRUE(fan_out.push_video(make_video_message(packet())));
  EXPECT_FALSE(fan_out.has_peers());
  EXPECT_EQ(fan_out.outbound_queue(), std::nullopt);
}

TEST(FanOutSink, RefusingFirstSinkStillLetsTheSecondTakeThePacket) {
  SinkWithPeer refusing, taking;
  // Fills the queue until it refuses, so that the first sink has no room for the picture that
  // follows.
  while (refusing.channel.queue.try_enqueue(Bytes{0}) == EnqueueResult::Queued) {
  }
  FanOutSink fan_out({refusing.sink, taking.sink});
  EXPECT_FALSE(fan_out.push_video(make_video_message(packet())));
  // The picture and the probe behind it.
  EXPECT_EQ(taking.channel.receiver.queued(), 2u);
}

TEST(FanOutSink, EverySinksPeerHoldsTheOneBufferOfAPicture) {
  SinkWithPeer a, b;
  FanOutSink fan_out({a.sink, b.sink});
  const VideoMessage message = make_video_message(packet());
  ASSERT_TRUE(fan_out.push_video(message));
  for (SinkWithPeer* inner : {&a, &b}) {
    // The picture is already queued, so the receive can finish and run() returns without another
    // thread.
    asio::io_context io;
    std::optional<SharedBytes> got;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { got = co_await inner->channel.receiver.receive(); },
        asio::detached);
    io.run();
    ASSERT_TRUE(got.has_value());
    // Compares addresses, not contents: the peers share the message's buffer, and a copy would
    // fail here even with equal bytes.
    EXPECT_EQ(got->data(), message.bytes.data());
  }
}

TEST(FanOutSink, AnswersTrueWhenEverySinkTookThePacket) {
  SinkWithPeer a, b;
  FanOutSink fan_out({a.sink, b.sink});
  EXPECT_TRUE(fan_out.push_video(make_video_message(packet())));
  fan_out.push_input(input::MouseWheel{1});
  fan_out.push_control(control::Heartbeat{});
  // The picture with its probe, the input, the notice.
  EXPECT_EQ(a.channel.receiver.queued(), 4u);
  EXPECT_EQ(b.channel.receiver.queued(), 4u);
}

TEST(FanOutSink, GivesEverySinkEveryPartAndTheLeastBoundOfThoseThatHaveOne) {
  auto none = std::make_shared<test::RecordingPeerSink>();
  auto wide = std::make_shared<test::RecordingPeerSink>();
  auto narrow = std::make_shared<test::RecordingPeerSink>();
  wide->set_video_message_bound(40'000);
  narrow->set_video_message_bound(20'000);
  // A sink without a bound sets no limit. On its own it gives no bound at all; beside 40000 and
  // 20000 it is passed over and the smaller of the two holds.
  EXPECT_EQ(FanOutSink({none}).video_message_bound(), std::nullopt);
  FanOutSink fan_out({none, wide, narrow});
  EXPECT_EQ(fan_out.video_message_bound(), std::optional<std::size_t>(20'000));

  // The middle sink refuses one video, which makes the whole answer false, but the sink after it
  // must still get both parts in a single call.
  wide->refuse_videos(1);
  EXPECT_FALSE(fan_out.push_video_parts(
      {make_video_message(packet()), make_video_message(packet())}, false));
  for (const auto& sink : {none, wide, narrow}) {
    EXPECT_EQ(sink->part_counts(), std::vector<std::size_t>{2});
    EXPECT_EQ(sink->videos().size(), 2u);
  }
}

TEST(FanOutSink, OutboundQueueIsTheFirstInnerSinkThatHasOne) {
  auto empty = std::make_shared<PeerSet>();
  SinkWithPeer relay, lan;
  // The set without peers comes first and has no queue to offer, so the search has to go on to the
  // relay and stop there.
  FanOutSink fan_out({empty, relay.sink, lan.sink});
  EXPECT_TRUE(fan_out.has_peers());
  auto queue = fan_out.outbound_queue();
  ASSERT_TRUE(queue.has_value());
  // Written through the returned handle, the bytes land with the relay's peer only; this path does
  // not fan out.
  queue->try_enqueue(Bytes{1});
  EXPECT_EQ(relay.channel.receiver.queued(), 1u);
  EXPECT_EQ(lan.channel.receiver.queued(), 0u);
}

TEST(FanOutSink, HasNoPeersWhenNoInnerSinkHasAny) {
  // Unlike the test with no sinks at all, there are two here, but neither has a peer.
  FanOutSink fan_out({std::make_shared<PeerSet>(), std::make_shared<PeerSet>()});
  EXPECT_FALSE(fan_out.has_peers());
  EXPECT_EQ(fan_out.outbound_queue(), std::nullopt);
}

}  // namespace
}  // namespace pellox
