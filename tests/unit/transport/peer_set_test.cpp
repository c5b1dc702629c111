/*
 * Exercises how PeerSet hands video, input and control messages to the outbound queue of each
 * listed peer, and what its answers tell the caller. Tests add queues to the set's list, push
 * through the set, then read the receiving ends and compare the decoded messages. A push of video
 * answers false as soon as one peer did not take it, though the others still get it. No writer
 * thread runs here: messages stay queued until a test drains them on its own io_context, which
 * makes queue lengths and order predictable.
 */
#include "engine/transport/peer_set.h"

#include <asio.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "engine/transport/outbound_receiver.h"
#include "engine/wire/delivery_window.h"
#include "engine/wire/wire_codec.h"
#include "support/received_bytes.h"

namespace pellox {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The timestamp is what tells one test picture from another. It is not a key frame unless the test
// sets that itself.
EncodedVideoPacket packet(std::uint64_t timestamp) {
  return EncodedVideoPacket{.data = {1, 2, 3}, .timestamp_ms = timestamp, .full_width = 8};
}

// The probe that follows every picture a peer took, its clock reading set aside.
const TransportMessage kProbe = msg::Ping{0};

// One peer: its queue's receiving end, kept so the queue stays open.
struct Peer {
  // This also holds a sending handle, so removing the peer from a set does not end the queue for
  // its receiver.
  OutboundChannel channel = make_outbound_queue();

  std::vector<TransportMessage> drain() {
    asio::io_context io;
    std::vector<TransportMessage> got;
    // The number of receives is fixed beforehand. The queue is still open, so one receive more
    // would wait for a message that nobody sends.
    const std::size_t waiting = channel.receiver.queued();
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          for (std::size_t i = 0; i < waiting; ++i) {
            auto bytes = co_await channel.receiver.receive();
            auto decoded = decode_transport_message(*bytes);
            // An ASSERT would not compile here, because it leaves by a plain return, which a
            // coroutine may not contain. A message that fails to decode is therefore reported and
            // left out of the result.
            EXPECT_TRUE(decoded.has_value());
            if (!decoded) continue;
            // A probe carries a clock reading that differs from run to run; with zero in its place
            // it compares equal to kProbe.
            if (auto* ping = std::get_if<msg::Ping>(&*decoded)) ping->timestamp_ms = 0;
            got.push_back(*decoded);
          }
        },
        asio::detached);
    io.run();
    return got;
  }
};

// Reads the ids in list order under the list's own mutex, repeated ids included.
std::vector<std::uint64_t> ids(PeerList& list) {
  std::lock_guard lock(list.mutex);
  std::vector<std::uint64_t> out;
  for (const PeerEntry& entry : list.entries) out.push_back(entry.peer_id);
  return out;
}

TEST(PeerSet, WithoutPeersTakesVideoAndSendsNothing) {
  PeerSet set;
  // True means that no peer refused the picture, so an empty set answers true as well.
  EXPECT_TRUE(set.push_video(make_video_message(packet(1))));
  EXPECT_FALSE(set.has_peers());
  EXPECT_EQ(set.outbound_queue(), std::nullopt);
}

TEST(PeerSet, FullPeerMakesPushVideoFalseWhileTheOtherStillGetsThePacket) {
  PeerSet set;
  Peer full, other;
  // The peer that will refuse is listed first, so a push that stopped at the first refusal would
  // leave the other without its packet.
  add_peer(*set.list(), 1, full.channel.queue);
  add_peer(*set.list(), 2, other.channel.queue);
  while (full.channel.queue.try_enqueue(Bytes{0}) == EnqueueResult::Queued) {
  }
  EXPECT_FALSE(set.push_video(make_video_message(packet(42))));
  EXPECT_EQ(other.drain(), (std::vector<TransportMessage>{msg::Video{packet(42)}, kProbe}));
  // Neither the refused picture nor a probe for it was added, and nothing waiting was pushed out
  // to make room.
  EXPECT_EQ(full.channel.receiver.queued(), PEER_QUEUE_CAPACITY);
}

TEST(PeerSet, PeerWithMoreWaitingThanItsLinkDrainsMakesPushVideoFalse) {
  PeerSet set;
  Peer slow, other;
  add_peer(*set.list(), 1, slow.channel.queue);
  add_peer(*set.list(), 2, other.channel.queue);
  // One message leaves plenty of room by count, so the refusal below comes from the bytes waiting,
  // one more than the floor. The chunk itself is taken: that limit holds back video only.
  slow.channel.queue.try_enqueue(Bytes(kVideoBacklogFloor + 1, 0));  // a file chunk, say
  EXPECT_FALSE(set.push_video(make_video_message(packet(42))));
  EXPECT_EQ(other.drain(), (std::vector<TransportMessage>{msg::Video{packet(42)}, kProbe}));
  // No probe behind a picture it did not take.
  EXPECT_EQ(slow.channel.receiver.queued(), 1u);
}

TEST(PeerSet, KeyFrameReplacesTheVideoStillWaitingForEachPeerButNotTheRest) {
  PeerSet set;
  Peer peer;
  add_peer(*set.list(), 1, peer.channel.queue);
  EncodedVideoPacket key = packet(3);
  key.is_keyframe = true;
  // Before the key frame the queue holds picture 1, probe, key press, heartbeat, picture 2, probe.
  // The key frame takes out the two pictures and goes to the end with a probe of its own, leaving
  // the other four in their order.
  ASSERT_TRUE(set.push_video(make_video_message(packet(1))));
  set.push_input(input::Key{"KeyA", true, 0});
  set.push_control(control::Heartbeat{});
  ASSERT_TRUE(set.push_video(make_video_message(packet(2))));
  EXPECT_TRUE(set.push_video(make_video_message(key)));
  // The probes stay: each still tells when the viewer got that far.
  EXPECT_EQ(peer.drain(),
            (std::vector<TransportMessage>{kProbe, msg::Input{input::Key{"KeyA", true, 0}},
                                           msg::Control{control::Heartbeat{}}, kProbe,
                                           msg::Video{key}, kProbe}));
}

// Bands of one picture: each its own crop of a `height`-row frame 8 wide.
std::vector<EncodedVideoPacket> bands(std::uint64_t timestamp, std::vector<std::uint32_t> rows,
                                      std::uint32_t height) {
  std::vector<EncodedVideoPacket> parts;
  std::uint32_t top = 0;
  for (std::uint32_t count : rows) {
    EncodedVideoPacket part = packet(timestamp);
    part.crop_y = top;
    // Each band starts where the one before it ended: rows {16, 16} give tops 0 and 16, and {32,
    // 32} give 0 and 32.
    part.crop_width = 8;
    part.crop_height = count;
    part.full_height = height;
    parts.push_back(part);
    top += count;
  }
  return parts;
}

std::vector<VideoMessage> messages(const std::vector<EncodedVideoPacket>& parts) {
  std::vector<VideoMessage> out;
  for (const EncodedVideoPacket& part : parts) out.push_back(make_video_message(part));
  return out;
}

// What a peer that took all the parts receives: a probe follows each part, not just the last one.
std::vector<TransportMessage> with_probes(const std::vector<EncodedVideoPacket>& parts) {
  std::vector<TransportMessage> out;
  for (const EncodedVideoPacket& part : parts) {
    out.push_back(msg::Video{part});
    out.push_back(kProbe);
  }
  return out;
}

// A peer takes every part of a picture or none; parts that together paint
// the whole frame take the place of the video still waiting, like a key frame.
TEST(PeerSet, PartsOfAPictureGoToAPeerAllOrNone) {
  PeerSet set;
  Peer slow, other;
  add_peer(*set.list(), 1, slow.channel.queue);
  add_peer(*set.list(), 2, other.channel.queue);
  ASSERT_TRUE(set.push_video(make_video_message(packet(1))));
  slow.channel.queue.try_enqueue(Bytes(kVideoBacklogFloor + 1, 0));  // a file chunk, say
  // These bands paint 32 of 64 rows, hence the false passed below: they must not displace earlier
  // video, since the other rows still depend on it.
  const auto some = bands(2, {16, 16}, 64);
  EXPECT_FALSE(set.push_video_parts(messages(some), false));
  // 32 + 32 rows cover all 64, so these may replace waiting video. The slow peer still refuses,
  // because the file chunk over its limit is not video and would stay.
  const auto whole = bands(3, {32, 32}, 64);
  EXPECT_FALSE(set.push_video_parts(messages(whole), true));

  // The whole frame's bands took the place of the earlier pictures; their
  // probes stay.
  std::vector<TransportMessage> expected = with_probes(whole);
  // One probe is left from the first picture and two from the two bands of the second.
  expected.insert(expected.begin(), {kProbe, kProbe, kProbe});
  EXPECT_EQ(other.drain(), expected);
  // Only the first picture and the file chunk: none of either split picture.
  EXPECT_EQ(slow.drain().size(), 3u);
}

TEST(PeerSet, VideoMessageBoundIsTheLeastOfThePeersThatMeasuredOne) {
  // The queues' clock reads this shared time point, so moving it forward advances time for both
  // measured peers at once, without sleeping.
  auto at = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1000));
  const OutboundClock clock = [at] { return *at; };
  PeerSet set;
  struct Measured {
    OutboundChannel channel;
    std::size_t delivered;
  };
  std::vector<Measured> peers;
  peers.push_back({make_outbound_queue(PEER_QUEUE_CAPACITY, clock), 80'000});
  peers.push_back({make_outbound_queue(PEER_QUEUE_CAPACITY, clock), 40'000});
  Peer silent;  // never answers a probe
  add_peer(*set.list(), 9, silent.channel.queue);
  EXPECT_EQ(set.video_message_bound(), std::nullopt);
  for (std::size_t i = 0; i < peers.size(); ++i)
    add_peer(*set.list(), i + 1, peers[i].channel.queue);
  asio::io_context io;
  // Plays the writer's part: takes all that is queued and reports each message's size as written.
  // It stops at an empty queue instead of waiting on it.
  const auto write_all = [&](OutboundChannel& channel) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          while (channel.receiver.queued() > 0) {
            auto bytes = co_await channel.receiver.receive();
            channel.receiver.record_written(bytes->size());
          }
        },
        asio::detached);
    // A context whose run() has returned stays stopped, and a later run() would return at once
    // without running the new coroutine.
    io.restart();
    io.run();
  };
  // Echo 1 marks the start of the measurement. The payload and probe 2 are then written while the
  // clock stands still, so the second added after this loop lies wholly between the two echoes.
  // Both peers must get this far before the clock moves, because they share it.
  for (Measured& peer : peers) {
    peer.channel.queue.try_enqueue(encode_transport_message(msg::Ping{1}), OutboundKind::Probe);
    write_all(peer.channel);
    peer.channel.queue.record_echo(1);
    peer.channel.queue.try_enqueue(Bytes(peer.delivered, 0));
    peer.channel.queue.try_enqueue(encode_transport_message(msg::Ping{2}), OutboundKind::Probe);
    write_all(peer.channel);
  }
  *at += std::chrono::seconds(1);
  for (Measured& peer : peers) peer.channel.queue.record_echo(2);
  // What each delivered in that second (the bytes and the second probe), for
  // 125 ms: about 10 000 and 5 000 bytes, the latter below the floor.
  const std::size_t probe = encode_transport_message(msg::Ping{2}).size();
  EXPECT_EQ(peers[0].channel.queue.video_message_bound(),
            std::optional<std::size_t>(
                static_cast<std::size_t>(std::lround(static_cast<double>(80'000 + probe) / 8))));
  // The second peer's 5 000 or so bytes are raised to the floor, which is then the least of all.
  // The silent peer has measured nothing and does not count.
  EXPECT_EQ(set.video_message_bound(), std::optional<std::size_t>(kVideoMessageFloor));
}

TEST(PeerSet, PeerWithEndedWriterMakesPushVideoFalseUntilRemoved) {
  PeerSet set;
  Peer dead, live;
  add_peer(*set.list(), 1, dead.channel.queue);
  add_peer(*set.list(), 2, live.channel.queue);
  { OutboundReceiver writer_gone = std::move(dead.channel.receiver); }
  // Two pushes show that a refusal does not take the dead peer off the list: the answer stays
  // false until remove_peer, while the live peer gets each picture.
  EXPECT_FALSE(set.push_video(make_video_message(packet(1))));
  EXPECT_FALSE(set.push_video(make_video_message(packet(2))));
  remove_peer(*set.list(), 1);
  EXPECT_TRUE(set.push_video(make_video_message(packet(3))));
  EXPECT_EQ(live.drain(),
            (std::vector<TransportMessage>{msg::Video{packet(1)}, kProbe, msg::Video{packet(2)},
                                           kProbe, msg::Video{packet(3)}, kProbe}));
}

// Each queue holds the picture by reference: its bytes are never copied per viewer.
TEST(PeerSet, EveryPeerQueuesTheOneBufferOfAPicture) {
  PeerSet set;
  Peer a, b;
  add_peer(*set.list(), 1, a.channel.queue);
  add_peer(*set.list(), 2, b.channel.queue);
  const VideoMessage message = make_video_message(packet(7));
  ASSERT_TRUE(set.push_video(message));
  for (Peer* peer : {&a, &b}) {
    asio::io_context io;
    std::optional<SharedBytes> got;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { got = co_await peer->channel.receiver.receive(); },
        asio::detached);
    io.run();
    ASSERT_TRUE(got.has_value());
    // Equal addresses prove that the buffer is shared. The test still holds the message, so its
    // memory cannot have been freed and reused for a copy.
    EXPECT_EQ(got->data(), message.bytes.data());
    EXPECT_EQ(got->size(), message.bytes.size());
  }
}

TEST(PeerSet, GivesEveryPeerItsOwnCopyOfInputAndControl) {
  PeerSet set;
  Peer a, b;
  add_peer(*set.list(), 1, a.channel.queue);
  add_peer(*set.list(), 2, b.channel.queue);
  set.push_input(input::Key{"KeyA", true, 2});
  set.push_control(control::Cursor{5, -6});
  // No probe follows input or control; those come behind video only.
  const std::vector<TransportMessage> expected{msg::Input{input::Key{"KeyA", true, 2}},
                                               msg::Control{control::Cursor{5, -6}}};
  EXPECT_EQ(a.drain(), expected);
  EXPECT_EQ(b.drain(), expected);
}

TEST(PeerSet, OutboundQueueIsTheFirstPeerAddedAlsoAfterLaterOnes) {
  PeerSet set;
  Peer first, second;
  // Id 5 is added before id 3, so the choice has to follow the order of adding and not the lowest
  // id.
  add_peer(*set.list(), 5, first.channel.queue);
  add_peer(*set.list(), 3, second.channel.queue);
  auto queue = set.outbound_queue();
  ASSERT_TRUE(queue.has_value());
  queue->try_enqueue(encode_transport_message(msg::FileEnd{9}));
  EXPECT_EQ(first.drain(), std::vector<TransportMessage>{msg::FileEnd{9}});
  EXPECT_EQ(second.channel.receiver.queued(), 0u);
}

TEST(PeerSet, RemovePeerDropsEveryEntryOfTheIdAndKeepsTheOthersInOrder) {
  PeerSet set;
  Peer a, b, c;
  add_peer(*set.list(), 1, a.channel.queue);
  add_peer(*set.list(), 2, b.channel.queue);
  // Id 1 is listed twice, and the same queue also stands under id 3. Removal goes by id, so the
  // entry under 3 must stay although it shares its queue with a removed one.
  add_peer(*set.list(), 1, c.channel.queue);
  add_peer(*set.list(), 3, c.channel.queue);
  // Removing an id that is not listed changes nothing.
  remove_peer(*set.list(), 7);
  EXPECT_EQ(ids(*set.list()), (std::vector<std::uint64_t>{1, 2, 1, 3}));
  remove_peer(*set.list(), 1);
  EXPECT_EQ(ids(*set.list()), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(peer_count(*set.list()), 2u);
  EXPECT_TRUE(set.has_peers());
}

TEST(PeerSet, RemovedPeerNoLongerHoldsItsQueueOpenForTheWriter) {
  PeerSet set;
  // The Peer helper would keep a sending handle of its own and hold the queue open. Here the
  // handle is moved into the list, so removing the entry drops the last one.
  auto [queue, receiver] = make_outbound_queue();
  add_peer(*set.list(), 1, std::move(queue));
  set.push_control(control::Heartbeat{});
  remove_peer(*set.list(), 1);
  asio::io_context io;
  std::vector<std::optional<Bytes>> got;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // The heartbeat queued before the removal is still delivered; only the next receive
        // reports the end, as an empty optional.
        got.push_back(test::copied(co_await receiver.receive()));
        got.push_back(test::copied(co_await receiver.receive()));
      },
      asio::detached);
  io.run();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].has_value());
  EXPECT_EQ(got[1], std::nullopt);
}

}  // namespace
}  // namespace pellox
