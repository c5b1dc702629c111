// The sending end of one connection's bounded first-in first-out queue of
// encoded messages (the receiving end, which the connection's writer task
// awaits, is OutboundReceiver in the transport).
//
// Producers on any thread hold an OutboundQueue (copies are more sending
// ends) and never wait, except the file sender's own thread, which waits for
// room with enqueue_waiting. Dropping the receiver closes the queue for good
// and discards what was queued; once every sending end is dropped the
// receiver takes what is left and then sees the end.
//
// Video is bounded in time as well as in count: a video message is refused
// as full while more bytes wait than the link drained in the last
// kVideoBacklogWindow (the writer reports what it wrote), so a slow link holds
// a fraction of a second of pictures rather than 64 of them, and the capture
// loop lowers its quality and rate as for any refusal. A key frame paints
// over everything before it, so it takes the place of the video still
// waiting; nothing else is ever dropped to make room. An echo of the peer's
// clock (Pong) goes ahead of the video waiting: it reports the link's round
// trip, not this queue's depth.
//
// On a host's queue the peer's answers to the host's own Pings (probes)
// bound video end to end as well (DeliveryWindow): a relay or any buffer
// beyond the first hop cannot hide a viewer that has not taken what was sent.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/wire/shared_bytes.h"

namespace pellox {

inline constexpr std::size_t PEER_QUEUE_CAPACITY = 64;
inline constexpr std::chrono::milliseconds kVideoBacklogWindow{250};
// The video budget never falls below this, so a link that was idle (and so
// drained little lately) takes a burst, and a fast one is never held back.
inline constexpr std::size_t kVideoBacklogFloor = 64 * 1024;
// How often enqueue_waiting asks its cancel check while the queue stays full.
inline constexpr std::chrono::milliseconds kEnqueueCancelCheckInterval{100};

enum class EnqueueResult { Queued, Full, Closed, Cancelled };
// Video and key frames follow the video rules above; a further part of one
// picture (VideoPart, each its own crop) enters exactly when the part before
// it did, so a viewer gets a whole picture or none of it; an echo only the count,
// and it overtakes queued video; a probe (a host's own Ping, encoded) only
// the count, in order, and its writing is noted for its echo; the rest
// (input, control, clipboard, files, a viewer's pings) only the count, in order.
enum class OutboundKind { Other, Video, KeyFrame, VideoPart, Echo, Probe };
// The clock the video budget is measured on; the steady clock unless a test sets one.
using OutboundClock = std::function<std::chrono::steady_clock::time_point()>;

struct OutboundQueueState;
struct OutboundChannel;

class OutboundQueue {
 public:
  OutboundQueue(const OutboundQueue& other);
  OutboundQueue(OutboundQueue&& other) noexcept;
  OutboundQueue& operator=(OutboundQueue other) noexcept;
  ~OutboundQueue();

  // Queued, Full (capacity messages waiting, or for video the budget spent)
  // or Closed; never waits. The queue holds the bytes by reference: offering
  // one message to several queues shares one buffer.
  EnqueueResult try_enqueue(SharedBytes message, OutboundKind kind = OutboundKind::Other) const;
  // Waits for room: Queued, or Closed as soon as the receiver goes away, or
  // Cancelled when `cancelled` (asked every `check_interval` while the queue
  // stays full) answers true. Never call it from a task of the runtime.
  EnqueueResult enqueue_waiting(
      SharedBytes message, const std::function<bool()>& cancelled = {},
      std::chrono::milliseconds check_interval = kEnqueueCancelCheckInterval) const;

  bool is_closed() const;

  // The most bytes one video message to this peer should carry (see
  // DeliveryWindow::message_bound); none when this peer sets no bound.
  std::optional<std::size_t> video_message_bound() const;

  // The peer echoed `timestamp_ms` in a Pong: if that was one of this
  // queue's probes, what the peer has taken so far is known. True when the
  // echo came after a gap (DeliveryWindow::echoed_after_gap): the peer wants
  // a whole frame.
  bool record_echo(std::uint64_t timestamp_ms) const;

 private:
  friend OutboundChannel make_outbound_queue(std::size_t capacity, OutboundClock now);
  explicit OutboundQueue(std::shared_ptr<OutboundQueueState> state);

  std::shared_ptr<OutboundQueueState> state_;
};

}  // namespace pellox
