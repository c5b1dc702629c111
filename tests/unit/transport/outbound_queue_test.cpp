#include "engine/transport/outbound_receiver.h"

#include <asio.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "engine/wire/delivery_window.h"
#include "engine/wire/drain_meter.h"
#include "engine/wire/wire_codec.h"
#include "support/received_bytes.h"

namespace pellox {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

Bytes message(std::uint8_t tag) { return Bytes{tag, tag}; }

// Runs `receiver.receive()` once on `io` and answers what it got.
std::optional<Bytes> receive_one(asio::io_context& io, OutboundReceiver& receiver) {
  std::optional<Bytes> got;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { got = test::copied(co_await receiver.receive()); },
      asio::detached);
  io.restart();
  io.run();
  return got;
}

TEST(OutboundQueue, RefusesAsFullAtCapacityAndAsClosedOnceTheReceiverIsGone) {
  auto [queue, receiver] = make_outbound_queue();
  for (std::size_t i = 0; i < PEER_QUEUE_CAPACITY; ++i) {
    ASSERT_EQ(queue.try_enqueue(message(1)), EnqueueResult::Queued) << i;
  }
  EXPECT_EQ(queue.try_enqueue(message(2)), EnqueueResult::Full);
  EXPECT_EQ(receiver.queued(), PEER_QUEUE_CAPACITY);
  { OutboundReceiver gone = std::move(receiver); }
  EXPECT_TRUE(queue.is_closed());
  EXPECT_EQ(queue.try_enqueue(message(3)), EnqueueResult::Closed);
}

TEST(OutboundQueue, KeepsEnqueueOrderAcrossSendingEnds) {
  asio::io_context io;
  auto [queue, receiver] = make_outbound_queue();
  OutboundQueue other = queue;
  queue.try_enqueue(message(1));
  other.try_enqueue(message(2));
  queue.try_enqueue(message(3));
  EXPECT_EQ(receive_one(io, receiver), message(1));
  EXPECT_EQ(receive_one(io, receiver), message(2));
  EXPECT_EQ(receive_one(io, receiver), message(3));
}

TEST(OutboundQueue, ReceiverDrainsThenSeesTheEndOnceEverySenderIsDropped) {
  asio::io_context io;
  auto [queue, receiver] = make_outbound_queue();
  {
    OutboundQueue copy = queue;
    queue.try_enqueue(message(1));
    copy.try_enqueue(message(2));
    OutboundQueue dropped = std::move(queue);
  }
  EXPECT_EQ(receive_one(io, receiver), message(1));
  EXPECT_EQ(receive_one(io, receiver), message(2));
  EXPECT_EQ(receive_one(io, receiver), std::nullopt);
}

TEST(OutboundQueue, WaitingReceiveWakesForAMessageFromAnotherThreadAndForTheEnd) {
  asio::io_context io;
  auto channel = make_outbound_queue();
  std::vector<std::optional<Bytes>> got;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        got.push_back(test::copied(co_await channel.receiver.receive()));
        got.push_back(test::copied(co_await channel.receiver.receive()));
      },
      asio::detached);
  std::thread producer([queue = std::move(channel.queue)]() mutable {
    std::this_thread::sleep_for(10ms);
    queue.try_enqueue(message(7));
  });
  io.run();  // returns only once both receives completed
  producer.join();
  EXPECT_EQ(got, (std::vector<std::optional<Bytes>>{message(7), std::nullopt}));
}

TEST(OutboundQueue, CancelledReceiveLosesNothing) {
  asio::io_context io;
  auto [queue, receiver] = make_outbound_queue();
  asio::cancellation_signal cancel;
  std::exception_ptr error;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { co_await receiver.receive(); },
      asio::bind_cancellation_slot(cancel.slot(),
                                   [&](std::exception_ptr e) { error = std::move(e); }));
  io.poll();
  cancel.emit(asio::cancellation_type::terminal);
  io.run();
  ASSERT_TRUE(error);
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
  queue.try_enqueue(message(4));
  EXPECT_EQ(receive_one(io, receiver), message(4));
}

TEST(OutboundQueue, DiscardQueuedDropsWhatWaits) {
  auto [queue, receiver] = make_outbound_queue();
  queue.try_enqueue(message(1));
  queue.try_enqueue(message(2));
  EXPECT_EQ(receiver.discard_queued(), 2u);
  EXPECT_EQ(receiver.queued(), 0u);
  EXPECT_EQ(queue.try_enqueue(message(3)), EnqueueResult::Queued);
}

void fill(const OutboundQueue& queue) {
  while (queue.try_enqueue(message(0)) == EnqueueResult::Queued) {
  }
}

// A clock the test moves; the video budget is measured on it.
struct TestClock {
  std::shared_ptr<std::chrono::steady_clock::time_point> at =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1000));
  OutboundClock clock() const {
    return [at = at] { return *at; };
  }
  void advance(std::chrono::steady_clock::duration d) const { *at += d; }
};

// A message of `size` bytes, each `tag`.
Bytes sized(std::size_t size, std::uint8_t tag) { return Bytes(size, tag); }

// Everything waiting, first tag of each.
std::vector<std::uint8_t> drain_tags(asio::io_context& io, OutboundReceiver& receiver) {
  std::vector<std::uint8_t> tags;
  while (receiver.queued() > 0) tags.push_back(receive_one(io, receiver)->front());
  return tags;
}

TEST(DrainMeter, CountsWhatWasRecordedWithinTheWindowOnly) {
  const auto start = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
  DrainMeter meter(250ms);
  EXPECT_EQ(meter.drained(start), 0u);
  meter.record(start, 100);
  meter.record(start + 100ms, 200);
  EXPECT_EQ(meter.drained(start + 100ms), 300u);
  EXPECT_EQ(meter.drained(start + 300ms), 200u);
  EXPECT_EQ(meter.drained(start + 400ms), 0u);
  // A slot reused a window later starts from nothing.
  meter.record(start + 250ms, 7);
  EXPECT_EQ(meter.drained(start + 250ms), 207u);
}

TEST(OutboundQueueVideo, VideoWaitsOnlyWhileTheBacklogFitsWhatTheLinkDrainedLately) {
  TestClock time;
  auto [queue, receiver] = make_outbound_queue(PEER_QUEUE_CAPACITY, time.clock());
  // Into an empty queue video always goes, however large.
  EXPECT_EQ(queue.try_enqueue(sized(3 * kVideoBacklogFloor, 1), OutboundKind::Video),
            EnqueueResult::Queued);
  // Behind it, more than the floor waits: refused, as from a full queue.
  EXPECT_EQ(queue.try_enqueue(sized(10, 2), OutboundKind::Video), EnqueueResult::Full);
  // The rest never counts bytes.
  EXPECT_EQ(queue.try_enqueue(sized(10, 3)), EnqueueResult::Queued);
  // The writer wrote more than waits within the window: video goes again.
  receiver.record_written(4 * kVideoBacklogFloor);
  EXPECT_EQ(queue.try_enqueue(sized(10, 4), OutboundKind::Video), EnqueueResult::Queued);
  // A window later that pace is forgotten and the floor holds again.
  time.advance(kVideoBacklogWindow + 30ms);
  EXPECT_EQ(queue.try_enqueue(sized(10, 5), OutboundKind::Video), EnqueueResult::Full);
  EXPECT_EQ(receiver.queued_bytes(), 3 * kVideoBacklogFloor + 20);
}

TEST(OutboundQueueVideo, MessageTheWriterTookCountsUntilItIsWritten) {
  asio::io_context io;
  auto [queue, receiver] = make_outbound_queue();
  queue.try_enqueue(sized(kVideoBacklogFloor + 1, 1), OutboundKind::Video);
  ASSERT_TRUE(receive_one(io, receiver));
  EXPECT_EQ(queue.try_enqueue(sized(10, 2), OutboundKind::Video), EnqueueResult::Full);
  receiver.record_written(kVideoBacklogFloor + 1);
  EXPECT_EQ(queue.try_enqueue(sized(10, 3), OutboundKind::Video), EnqueueResult::Queued);
}

TEST(OutboundQueueVideo, BacklogUpToTheFloorTakesVideoOnAnIdleLink) {
  auto [queue, receiver] = make_outbound_queue();
  EXPECT_EQ(queue.try_enqueue(sized(kVideoBacklogFloor, 1), OutboundKind::Video),
            EnqueueResult::Queued);
  EXPECT_EQ(queue.try_enqueue(sized(10, 2), OutboundKind::Video), EnqueueResult::Queued);
  EXPECT_EQ(queue.try_enqueue(sized(10, 3), OutboundKind::Video), EnqueueResult::Full);
}

TEST(OutboundQueueVideo, KeyFrameTakesThePlaceOfTheVideoWaitingBeforeItAndOfNothingElse) {
  asio::io_context io;
  auto [queue, receiver] = make_outbound_queue();
  queue.try_enqueue(sized(100, 1), OutboundKind::Video);
  queue.try_enqueue(sized(100, 2));  // input, clipboard, files, control
  queue.try_enqueue(sized(100, 3), OutboundKind::KeyFrame);
  queue.try_enqueue(sized(100, 4));
  queue.try_enqueue(sized(100, 5), OutboundKind::Video);
  EXPECT_EQ(queue.try_enqueue(sized(100, 6), OutboundKind::KeyFrame), EnqueueResult::Queued);
  EXPECT_EQ(receiver.queued_bytes(), 300u);
  // Video after the key frame waits behind it as usual.
  queue.try_enqueue(sized(100, 7), OutboundKind::Video);
  EXPECT_EQ(drain_tags(io, receiver), (std::vector<std::uint8_t>{2, 4, 6, 7}));
}

TEST(OutboundQueueVideo, KeyFrameFindsRoomInAQueueFullOfVideoButNotInOneFullOfTheRest) {
  asio::io_context io;
  auto video = make_outbound_queue();
  for (std::size_t i = 0; i < PEER_QUEUE_CAPACITY; ++i) {
    ASSERT_EQ(video.queue.try_enqueue(sized(10, 1), OutboundKind::Video), EnqueueResult::Queued);
  }
  EXPECT_EQ(video.queue.try_enqueue(sized(10, 2), OutboundKind::Video), EnqueueResult::Full);
  EXPECT_EQ(video.queue.try_enqueue(sized(10, 3), OutboundKind::KeyFrame), EnqueueResult::Queued);
  EXPECT_EQ(drain_tags(io, video.receiver), (std::vector<std::uint8_t>{3}));

  auto other = make_outbound_queue();
  fill(other.queue);
  EXPECT_EQ(other.queue.try_enqueue(sized(10, 3), OutboundKind::KeyFrame), EnqueueResult::Full);
  EXPECT_EQ(other.receiver.queued(), PEER_QUEUE_CAPACITY);
}

TEST(OutboundQueueVideo, KeyFrameThatTheBudgetRefusesLeavesTheQueueAsItWas) {
  asio::io_context io;
  auto [queue, receiver] = make_outbound_queue();
  ASSERT_EQ(queue.try_enqueue(sized(100, 1), OutboundKind::Video), EnqueueResult::Queued);
  queue.try_enqueue(sized(kVideoBacklogFloor + 1, 2));  // a file chunk, say
  EXPECT_EQ(queue.try_enqueue(sized(100, 3), OutboundKind::KeyFrame), EnqueueResult::Full);
  EXPECT_EQ(drain_tags(io, receiver), (std::vector<std::uint8_t>{1, 2}));
}

TEST(OutboundQueueVideo, EchoGoesAheadOfTheVideoWaitingAndBehindTheRest) {
  asio::io_context io;
  auto [queue, receiver] = make_outbound_queue();
  queue.try_enqueue(sized(100, 1));  // input, clipboard, files, control
  queue.try_enqueue(sized(100, 2), OutboundKind::Video);
  queue.try_enqueue(sized(100, 3));
  queue.try_enqueue(sized(100, 4), OutboundKind::Video);
  EXPECT_EQ(queue.try_enqueue(sized(8, 5), OutboundKind::Echo), EnqueueResult::Queued);
  EXPECT_EQ(queue.try_enqueue(sized(8, 6), OutboundKind::Echo), EnqueueResult::Queued);
  queue.try_enqueue(sized(100, 7));
  EXPECT_EQ(receiver.queued_bytes(), 516u);
  EXPECT_EQ(drain_tags(io, receiver), (std::vector<std::uint8_t>{1, 5, 6, 2, 3, 4, 7}));

  // With no video waiting it keeps its place in line.
  queue.try_enqueue(sized(100, 1));
  queue.try_enqueue(sized(8, 2), OutboundKind::Echo);
  queue.try_enqueue(sized(100, 3), OutboundKind::Video);
  EXPECT_EQ(drain_tags(io, receiver), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(OutboundQueueVideo, EchoIsNeitherRefusedByTheVideoBudgetNorDroppedByAKeyFrame) {
  asio::io_context io;
  auto [queue, receiver] = make_outbound_queue();
  queue.try_enqueue(sized(2 * kVideoBacklogFloor, 1), OutboundKind::Video);
  EXPECT_EQ(queue.try_enqueue(sized(8, 2), OutboundKind::Echo), EnqueueResult::Queued);
  EXPECT_EQ(queue.try_enqueue(sized(100, 3), OutboundKind::Video), EnqueueResult::Full);
  EXPECT_EQ(queue.try_enqueue(sized(100, 4), OutboundKind::KeyFrame), EnqueueResult::Queued);
  EXPECT_EQ(drain_tags(io, receiver), (std::vector<std::uint8_t>{2, 4}));

  // Only the count holds it back.
  fill(queue);
  EXPECT_EQ(queue.try_enqueue(sized(8, 5), OutboundKind::Echo), EnqueueResult::Full);
}

TEST(DeliveryWindow, WithoutEchoesItNeverHoldsVideoBack) {
  const auto start = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
  DeliveryWindow window;
  window.record_written(10'000'000);
  window.record_probe_written(start, 1);
  EXPECT_FALSE(window.answering());
  EXPECT_TRUE(window.takes_video(start + 10s, 10'000'000));
  // An echo of nothing it sent changes nothing.
  EXPECT_FALSE(window.record_echo(start + 1s, 99));
  EXPECT_FALSE(window.answering());
}

// Echoes that come again after a long silence say that what the viewer got
// meanwhile is old; the first echo of all, and echoes at the probes' pace,
// say nothing of the kind.
TEST(DeliveryWindow, TellsAnEchoThatEndsAGap) {
  struct Case {
    const char* name;
    std::chrono::milliseconds gap;
    bool after_gap;
    // Whether the span between the two echoes gives a delivery rate: long
    // enough, and no gap in it.
    bool rated;
  };
  for (const Case& c :
       {Case{"at the probes' pace", 250ms, false, false},
        Case{"just short of the gap", kEchoGap - 1ms, false, true},
        Case{"a gap", kEchoGap, true, false}, Case{"a black hole of 10 s", 10s, true, false}}) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
    DeliveryWindow window;
    window.record_probe_written(start, 1);
    window.record_written(100'000);
    window.record_probe_written(start + 10ms, 2);
    ASSERT_TRUE(window.record_echo(start + 100ms, 1));
    EXPECT_FALSE(window.echoed_after_gap()) << "the first echo";
    ASSERT_TRUE(window.record_echo(start + 100ms + c.gap, 2));
    EXPECT_EQ(window.echoed_after_gap(), c.after_gap);
    EXPECT_EQ(window.delivery_rate(start + 100ms + c.gap) > 0, c.rated);
    // The next echo at the probes' pace ends it.
    window.record_probe_written(start + 150ms + c.gap, 3);
    ASSERT_TRUE(window.record_echo(start + 200ms + c.gap, 3));
    EXPECT_FALSE(window.echoed_after_gap());
  }
}

// The window is what the delivery rate moves in the base round trip plus the
// margin; the bytes in flight are those written after the last probe echoed.
TEST(DeliveryWindow, HoldsVideoBackWhileMoreIsInFlightThanTheRateMovesInTheBaseRoundTrip) {
  const auto start = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
  DeliveryWindow window;
  window.record_written(10'000);
  window.record_probe_written(start, 1);
  ASSERT_TRUE(window.record_echo(start + 100ms, 1));
  EXPECT_TRUE(window.answering());
  EXPECT_EQ(window.in_flight(), 0u);
  EXPECT_EQ(window.base_round_trip(start + 100ms), std::chrono::steady_clock::duration(100ms));
  // One echo gives no rate yet: the floor.
  EXPECT_EQ(window.window(start + 100ms), kDeliveryWindowFloor);

  // 125 000 bytes delivered between two echoes 500 ms apart: 250 000 bytes/s.
  static_assert(kDeliveryRateSpan == 500ms);
  window.record_written(125'000);
  window.record_probe_written(start + 100ms, 2);
  ASSERT_TRUE(window.record_echo(start + 600ms, 2));
  const auto now = start + 600ms;
  EXPECT_DOUBLE_EQ(window.delivery_rate(now), 250'000.0);
  // The least round trip seen, not the last.
  EXPECT_EQ(window.base_round_trip(now), std::chrono::steady_clock::duration(100ms));
  // 250 000 bytes/s × (100 ms + the margin of 150 ms).
  static_assert(kDeliveryMargin == 150ms);
  constexpr std::size_t expected = 62'500;
  ASSERT_EQ(window.window(now), expected);

  window.record_written(expected - 1000);
  EXPECT_TRUE(window.takes_video(now, 1000));   // up to the window
  EXPECT_FALSE(window.takes_video(now, 1001));  // what still waits to be written counts too
  window.record_written(1);
  EXPECT_FALSE(window.takes_video(now, 1000));

  // An echo of a later probe answers the earlier ones as well.
  window.record_probe_written(now, 3);
  window.record_written(500);
  window.record_probe_written(now, 4);
  ASSERT_TRUE(window.record_echo(now + 150ms, 4));
  EXPECT_EQ(window.in_flight(), 0u);
  EXPECT_FALSE(window.record_echo(now + 160ms, 3));
}

// However wide the rate makes the window, a probe left unanswered longer
// than the base round trip plus the margin holds video back until echoed.
TEST(DeliveryWindow, HoldsVideoBackWhileAProbeWaitsLongerThanTheBaseRoundTripAllows) {
  const auto start = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
  DeliveryWindow window;
  window.record_probe_written(start, 1);
  ASSERT_TRUE(window.record_echo(start + 100ms, 1));
  window.record_written(10'000'000);
  window.record_probe_written(start + 100ms, 2);
  ASSERT_TRUE(window.record_echo(start + 1100ms, 2));
  // 10 MB a second: a window of megabytes.
  ASSERT_GT(window.window(start + 1100ms), 1'000'000u);
  window.record_written(1'000);
  window.record_probe_written(start + 1100ms, 3);
  const auto limit = start + 1100ms + 100ms + kDeliveryMargin;
  EXPECT_TRUE(window.takes_video(limit, 0));
  EXPECT_FALSE(window.takes_video(limit + 1ms, 0));
  ASSERT_TRUE(window.record_echo(limit + 5ms, 3));
  EXPECT_TRUE(window.takes_video(limit + 5ms, 0));
}

TEST(DeliveryWindow, ForgetsTheRateAndTheRoundTripOnceTheirWindowsHavePassed) {
  const auto start = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
  DeliveryWindow window;
  window.record_probe_written(start, 1);
  ASSERT_TRUE(window.record_echo(start + 100ms, 1));
  window.record_written(1'000'000);
  window.record_probe_written(start + 100ms, 2);
  ASSERT_TRUE(window.record_echo(start + 1100ms, 2));
  EXPECT_DOUBLE_EQ(window.delivery_rate(start + 1100ms), 1'000'000.0);
  EXPECT_GT(window.window(start + 1100ms), kDeliveryWindowFloor);
  EXPECT_EQ(window.delivery_rate(start + 1100ms + kDeliveryRateWindow + 1ms), 0.0);
  EXPECT_EQ(window.window(start + 1100ms + kDeliveryRateWindow + 1ms), kDeliveryWindowFloor);
  EXPECT_TRUE(window.base_round_trip(start + 1100ms + kBaseRoundTripWindow));
  EXPECT_FALSE(window.base_round_trip(start + 1100ms + kBaseRoundTripWindow + 1ms));
}

// A viewer that stalled works its backlog off five times faster than the
// link for 100 ms: the rate over the span stays near the link's.
TEST(DeliveryWindow, BacklogWorkedOffInABurstBarelyRaisesTheRate) {
  auto at = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
  DeliveryWindow window;
  std::uint64_t value = 0;
  const auto echo_after = [&](std::chrono::milliseconds gap, std::size_t bytes) {
    window.record_written(bytes);
    window.record_probe_written(at, ++value);
    at += gap;
    ASSERT_TRUE(window.record_echo(at, value));
  };
  // 250 000 bytes a second: 5 000 every 20 ms, for a second.
  for (int i = 0; i < 50; ++i) echo_after(20ms, 5'000);
  echo_after(400ms, 5'000);  // the stall
  for (int i = 0; i < 5; ++i) echo_after(20ms, 25'000);
  EXPECT_LT(window.delivery_rate(at), 1.2 * 250'000);
  EXPECT_GT(window.delivery_rate(at), 0.8 * 250'000);
}

TEST(DeliveryWindow, EchoesThatBunchUpGiveNoRateOfTheirOwn) {
  const auto start = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
  DeliveryWindow window;
  window.record_probe_written(start, 1);
  window.record_written(100'000);
  window.record_probe_written(start, 2);
  ASSERT_TRUE(window.record_echo(start + 100ms, 1));
  // 1 ms later: too close to measure a rate over.
  ASSERT_TRUE(window.record_echo(start + 101ms, 2));
  EXPECT_EQ(window.delivery_rate(start + 101ms), 0.0);
}

// One video message should hold the link for kVideoMessageHold at the
// measured rate; without an answer or a rate there is no bound.
TEST(DeliveryWindow, BoundsOneVideoMessageToWhatTheRateMovesInTheHold) {
  const auto start = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
  DeliveryWindow window;
  EXPECT_EQ(window.message_bound(start), std::nullopt);
  window.record_probe_written(start, 1);
  ASSERT_TRUE(window.record_echo(start + 100ms, 1));
  // Answering, but no rate yet.
  EXPECT_EQ(window.message_bound(start + 100ms), std::nullopt);

  struct Case {
    std::size_t delivered;  // in the 500 ms between two echoes
    std::size_t bound;
  };
  static_assert(kVideoMessageHold == 125ms);
  std::uint64_t value = 2;
  auto at = start + 100ms;
  for (const Case& c : {Case{125'000, 31'250}, Case{5'000, kVideoMessageFloor}}) {
    DeliveryWindow fresh;
    fresh.record_probe_written(at, value);
    ASSERT_TRUE(fresh.record_echo(at + 100ms, value));
    fresh.record_written(c.delivered);
    fresh.record_probe_written(at + 100ms, value + 1);
    ASSERT_TRUE(fresh.record_echo(at + 600ms, value + 1));
    EXPECT_EQ(fresh.message_bound(at + 600ms), c.bound) << c.delivered;
    // Once the rate is forgotten, so is the bound.
    EXPECT_EQ(fresh.message_bound(at + 600ms + kDeliveryRateWindow + 1ms), std::nullopt);
    value += 2;
    at += 1s;
  }
}

// The further parts of a picture follow its first part in or stay out with
// it, whatever the budget says; an echo still goes ahead of all of them, and
// a key frame takes their place as for any video.
TEST(OutboundQueueVideo, PartsOfAPictureEnterExactlyWhenItsFirstPartDid) {
  asio::io_context io;
  auto [queue, receiver] = make_outbound_queue();
  // Beyond the budget after the first part, the rest still enter.
  ASSERT_EQ(queue.try_enqueue(sized(kVideoBacklogFloor, 1), OutboundKind::Video),
            EnqueueResult::Queued);
  EXPECT_EQ(queue.try_enqueue(sized(kVideoBacklogFloor, 2), OutboundKind::VideoPart),
            EnqueueResult::Queued);
  EXPECT_EQ(queue.try_enqueue(sized(kVideoBacklogFloor, 3), OutboundKind::VideoPart),
            EnqueueResult::Queued);
  // The next picture is refused, and so are its parts, even into room.
  EXPECT_EQ(queue.try_enqueue(sized(10, 4), OutboundKind::Video), EnqueueResult::Full);
  EXPECT_EQ(queue.try_enqueue(sized(10, 5), OutboundKind::VideoPart), EnqueueResult::Full);
  queue.try_enqueue(sized(10, 6));  // input, clipboard, files, control
  EXPECT_EQ(queue.try_enqueue(sized(8, 7), OutboundKind::Echo), EnqueueResult::Queued);
  EXPECT_EQ(drain_tags(io, receiver), (std::vector<std::uint8_t>{7, 1, 2, 3, 6}));

  queue.try_enqueue(sized(100, 1), OutboundKind::Video);
  queue.try_enqueue(sized(100, 2), OutboundKind::VideoPart);
  queue.try_enqueue(sized(100, 3));
  ASSERT_EQ(queue.try_enqueue(sized(100, 4), OutboundKind::KeyFrame), EnqueueResult::Queued);
  EXPECT_EQ(queue.try_enqueue(sized(100, 5), OutboundKind::VideoPart), EnqueueResult::Queued);
  EXPECT_EQ(drain_tags(io, receiver), (std::vector<std::uint8_t>{3, 4, 5}));

  // A part with no picture before it has nothing to follow.
  auto fresh = make_outbound_queue();
  EXPECT_EQ(fresh.queue.try_enqueue(sized(10, 1), OutboundKind::VideoPart), EnqueueResult::Full);
}

// The queue of a host: a peer that echoes its probes is held to what it has
// taken; one that never does keeps the first hop's budget alone.
TEST(OutboundQueueVideo, PeerThatEchoesProbesIsHeldToWhatItHasTakenOneThatDoesNotIsNot) {
  struct Case {
    const char* name;
    bool echoes;
    EnqueueResult while_in_flight;
  };
  for (const Case& c : {Case{"echoes", true, EnqueueResult::Full},
                        Case{"never echoes", false, EnqueueResult::Queued}}) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    TestClock time;
    auto [queue, receiver] = make_outbound_queue(PEER_QUEUE_CAPACITY, time.clock());
    const auto write_next = [&] {
      auto taken = receive_one(io, receiver);
      ASSERT_TRUE(taken);
      receiver.record_written(taken->size());
    };
    const auto probe = [&](std::uint64_t value) {
      ASSERT_EQ(queue.try_enqueue(encode_transport_message(msg::Ping{value}), OutboundKind::Probe),
                EnqueueResult::Queued);
      write_next();
    };
    probe(7);
    if (c.echoes) queue.record_echo(7);
    // A large picture goes out at once: the first hop drained it, so its
    // budget is wide open.
    ASSERT_EQ(queue.try_enqueue(sized(4 * kDeliveryWindowFloor, 1), OutboundKind::Video),
              EnqueueResult::Queued);
    write_next();
    EXPECT_EQ(queue.try_enqueue(sized(10, 2), OutboundKind::Video), c.while_in_flight);
    // A key frame is held back the same.
    EXPECT_EQ(queue.try_enqueue(sized(10, 3), OutboundKind::KeyFrame), c.while_in_flight);
    // The rest never waits for the window.
    EXPECT_EQ(queue.try_enqueue(sized(10, 4)), EnqueueResult::Queued);
    write_next();
    if (c.echoes) {
      // Once the probe behind it is echoed, the picture has arrived.
      probe(8);
      queue.record_echo(8);
      EXPECT_EQ(queue.try_enqueue(sized(10, 5), OutboundKind::Video), EnqueueResult::Queued);
    }
  }
}

TEST(OutboundQueueVideo, EchoOfAProbeNotYetWrittenIsIgnored) {
  asio::io_context io;
  auto [queue, receiver] = make_outbound_queue();
  // Written and echoed: the peer answers.
  ASSERT_EQ(queue.try_enqueue(encode_transport_message(msg::Ping{1}), OutboundKind::Probe),
            EnqueueResult::Queued);
  auto first = receive_one(io, receiver);
  receiver.record_written(first->size());
  queue.record_echo(1);
  ASSERT_EQ(queue.try_enqueue(sized(4 * kDeliveryWindowFloor, 1), OutboundKind::Video),
            EnqueueResult::Queued);
  auto picture = receive_one(io, receiver);
  receiver.record_written(picture->size());
  // A probe still waiting in the queue cannot have been echoed.
  ASSERT_EQ(queue.try_enqueue(encode_transport_message(msg::Ping{2}), OutboundKind::Probe),
            EnqueueResult::Queued);
  queue.record_echo(2);
  EXPECT_EQ(queue.try_enqueue(sized(10, 2), OutboundKind::Video), EnqueueResult::Full);
}

TEST(OutboundQueueEnqueueWaiting, QueuesOnceTheWriterMakesRoom) {
  asio::io_context io;
  auto [queue, receiver] = make_outbound_queue(2);
  fill(queue);
  auto waiting = std::async(std::launch::async, [&] { return queue.enqueue_waiting(message(9)); });
  EXPECT_EQ(receive_one(io, receiver), message(0));
  EXPECT_EQ(waiting.get(), EnqueueResult::Queued);
  EXPECT_EQ(receive_one(io, receiver), message(0));
  EXPECT_EQ(receive_one(io, receiver), message(9));
}

TEST(OutboundQueueEnqueueWaiting, FailsAsClosedWhenTheReceiverGoesAway) {
  auto channel = make_outbound_queue(1);
  fill(channel.queue);
  std::atomic<bool> asked{false};
  // A check interval this long means only the close itself can end the wait.
  auto waiting = std::async(std::launch::async, [&] {
    return channel.queue.enqueue_waiting(
        message(9), [&] { return asked = true, false; }, 24h);
  });
  std::this_thread::sleep_for(20ms);
  { OutboundReceiver gone = std::move(channel.receiver); }
  EXPECT_EQ(waiting.get(), EnqueueResult::Closed);
  EXPECT_FALSE(asked);
}

TEST(OutboundQueueEnqueueWaiting, EndsWhenItsCancelCheckAnswersTrue) {
  auto [queue, receiver] = make_outbound_queue(1);
  fill(queue);
  std::atomic<bool> cancelled{false};
  auto waiting = std::async(std::launch::async, [&] {
    return queue.enqueue_waiting(
        message(9), [&] { return cancelled.load(); }, 5ms);
  });
  std::this_thread::sleep_for(20ms);
  cancelled = true;
  EXPECT_EQ(waiting.get(), EnqueueResult::Cancelled);
  EXPECT_EQ(receiver.queued(), 1u);
}

TEST(OutboundQueueEnqueueWaiting, FailsAtOnceOnAClosedQueue) {
  auto channel = make_outbound_queue(1);
  { OutboundReceiver gone = std::move(channel.receiver); }
  EXPECT_EQ(channel.queue.enqueue_waiting(message(1)), EnqueueResult::Closed);
}

}  // namespace
}  // namespace pellox
