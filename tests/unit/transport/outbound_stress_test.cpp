// Several producer threads against one slow writer: every message is either
// delivered, in its producer's order, or counted as a drop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include <asio.hpp>

#include "engine/transport/outbound_receiver.h"
#include "engine/transport/peer_set.h"
#include "engine/wire/wire_codec.h"
#include "support/received_bytes.h"

namespace pellox {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr std::uint32_t kProducers = 4;
constexpr std::uint32_t kPerProducer = 4000;
constexpr std::uint32_t kWaitingSends = 300;
constexpr std::uint32_t kWaitingProducer = kProducers;

Bytes tagged(std::uint32_t producer, std::uint32_t seq) {
  Bytes bytes(8);
  std::memcpy(bytes.data(), &producer, 4);
  std::memcpy(bytes.data() + 4, &seq, 4);
  return bytes;
}

std::pair<std::uint32_t, std::uint32_t> tag_of(const Bytes& bytes) {
  std::uint32_t producer = 0, seq = 0;
  std::memcpy(&producer, bytes.data(), 4);
  std::memcpy(&seq, bytes.data() + 4, 4);
  return {producer, seq};
}

// Receives until the end, pausing now and then so that the queue fills up.
asio::awaitable<void> slow_writer(OutboundReceiver receiver, std::vector<Bytes>& received) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  while (auto message = co_await receiver.receive()) {
    received.push_back(test::copied(*message));
    if (received.size() % 32 == 0) {
      pause.expires_after(200us);
      co_await pause.async_wait(asio::use_awaitable);
    }
  }
}

TEST(OutboundQueueStress, LosesNothingBeyondCountedDropsAndKeepsEachProducersOrder) {
  asio::io_context io;
  auto channel = make_outbound_queue();
  std::vector<Bytes> received;
  asio::co_spawn(io, slow_writer(std::move(channel.receiver), received), asio::detached);
  std::thread writer_thread([&] { io.run(); });

  std::array<std::atomic<std::uint32_t>, kProducers> queued{}, full{}, closed{};
  std::vector<std::thread> producers;
  for (std::uint32_t p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p, queue = channel.queue] {
      for (std::uint32_t seq = 0; seq < kPerProducer; ++seq) {
        switch (queue.try_enqueue(tagged(p, seq))) {
          case EnqueueResult::Queued:
            ++queued[p];
            break;
          case EnqueueResult::Full:
            ++full[p];
            break;
          default:
            ++closed[p];
        }
      }
    });
  }
  std::atomic<std::uint32_t> waited_queued{0};
  producers.emplace_back([&, queue = channel.queue] {
    for (std::uint32_t seq = 0; seq < kWaitingSends; ++seq) {
      if (queue.enqueue_waiting(tagged(kWaitingProducer, seq)) == EnqueueResult::Queued) {
        ++waited_queued;
      }
    }
  });
  { OutboundQueue last = std::move(channel.queue); }
  for (auto& producer : producers) producer.join();
  writer_thread.join();  // the writer ends once every sender is gone and it drained

  std::map<std::uint32_t, std::uint32_t> delivered;
  std::map<std::uint32_t, std::int64_t> last_seq;
  for (const Bytes& message : received) {
    auto [producer, seq] = tag_of(message);
    auto [it, first] = last_seq.try_emplace(producer, -1);
    EXPECT_GT(static_cast<std::int64_t>(seq), it->second) << "producer " << producer;
    it->second = seq;
    ++delivered[producer];
  }
  std::uint32_t dropped = 0;
  for (std::uint32_t p = 0; p < kProducers; ++p) {
    EXPECT_EQ(closed[p], 0u);
    EXPECT_EQ(queued[p] + full[p], kPerProducer);
    EXPECT_EQ(delivered[p], queued[p]) << "producer " << p;
    dropped += full[p];
  }
  EXPECT_EQ(waited_queued, kWaitingSends);
  EXPECT_EQ(delivered[kWaitingProducer], kWaitingSends);
  // Diagnostic only: how much the slow writer made the producers drop.
  std::printf("delivered %zu, dropped %u\n", received.size(), dropped);
}

TEST(PeerSetStress, PushVideoAnswersMatchWhatTheSteadyPeerReceivedWhilePeersComeAndGo) {
  asio::io_context io;
  PeerSet set;
  auto steady = make_outbound_queue();
  add_peer(*set.list(), 0, std::move(steady.queue));
  std::vector<Bytes> received;
  asio::co_spawn(io, slow_writer(std::move(steady.receiver), received), asio::detached);
  std::thread writer_thread([&] { io.run(); });

  constexpr std::uint32_t kPushes = kPerProducer / 4;
  EncodedVideoPacket largest;
  largest.timestamp_ms = kPushes;
  largest.crop_x = kProducers;
  const std::size_t everything_pushed =
      kProducers * kPushes * encode_transport_message(msg::Video{largest}).size();
  const OutboundClock standing_still = [] { return std::chrono::steady_clock::time_point{}; };

  std::atomic<bool> pushing{true};
  // Peers that come and go never refuse, however long the churn thread is kept
  // from removing one: room for every push, the receiver alive while listed,
  // and by their clock, which stands still, their link has just drained more
  // than the whole test pushes, so their video budget is never spent. So
  // every false answer is the steady peer's drop.
  std::thread churn([&] {
    for (std::uint64_t id = 1; pushing; ++id) {
      auto peer = make_outbound_queue(1 << 20, standing_still);
      peer.receiver.record_written(everything_pushed);
      add_peer(*set.list(), id, std::move(peer.queue));
      std::this_thread::sleep_for(100us);
      remove_peer(*set.list(), id);
    }
  });

  std::array<std::atomic<std::uint32_t>, kProducers> taken{};
  std::vector<std::thread> producers;
  for (std::uint32_t p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (std::uint32_t seq = 0; seq < kPushes; ++seq) {
        EncodedVideoPacket packet;
        packet.timestamp_ms = seq;
        packet.crop_x = p;
        if (set.push_video(make_video_message(std::move(packet)))) ++taken[p];
      }
    });
  }
  for (auto& producer : producers) producer.join();
  pushing = false;
  churn.join();
  remove_peer(*set.list(), 0);
  writer_thread.join();

  std::map<std::uint32_t, std::uint32_t> delivered;
  std::map<std::uint32_t, std::int64_t> last_seq;
  for (const Bytes& bytes : received) {
    auto message = decode_transport_message(bytes);
    ASSERT_TRUE(message.has_value()) << message.error();
    // The probes behind the pictures.
    if (std::holds_alternative<msg::Ping>(*message)) continue;
    const auto& packet = std::get<msg::Video>(*message).packet;
    auto [it, first] = last_seq.try_emplace(packet.crop_x, -1);
    EXPECT_GT(static_cast<std::int64_t>(packet.timestamp_ms), it->second);
    it->second = static_cast<std::int64_t>(packet.timestamp_ms);
    ++delivered[packet.crop_x];
  }
  for (std::uint32_t p = 0; p < kProducers; ++p) EXPECT_EQ(delivered[p], taken[p]) << p;
}

}  // namespace
}  // namespace pellox
