#include "engine/wire/outbound_queue.h"

#include <algorithm>
#include <utility>

#include "engine/wire/outbound_queue_state.h"
#include "engine/wire/wire_codec.h"

namespace pellox {

using Bytes = SharedBytes;

namespace {

bool is_video(OutboundKind kind) {
  return kind == OutboundKind::Video || kind == OutboundKind::KeyFrame ||
         kind == OutboundKind::VideoPart;
}

// Called with the lock held and room checked: hands the message straight to a
// waiting receive, or queues it (an echo before the first video waiting).
// Answers the receive to complete after unlock.
ReceiveWaiter put_locked(OutboundQueueState& state, Bytes& message, OutboundKind kind,
                         std::uint64_t probe = 0) {
  if (state.waiter) {
    state.writing_bytes = message.size();
    state.writing_probe.reset();
    if (kind == OutboundKind::Probe) state.writing_probe = probe;
    return std::exchange(state.waiter, nullptr);
  }
  state.queued_bytes += message.size();
  auto place = state.messages.end();
  if (kind == OutboundKind::Echo) {
    place = std::find_if(state.messages.begin(), state.messages.end(),
                         [](const QueuedMessage& m) { return is_video(m.kind); });
  }
  state.messages.insert(place, QueuedMessage{std::move(message), kind, probe});
  return {};
}

// Called with the lock held for a video message: whether it may enter. A key
// frame that may takes the place of the video waiting before it, which is
// then moved to `superseded` (freed after unlock); one that may not leaves
// the queue as it was.
bool admit_video_locked(OutboundQueueState& state, OutboundKind kind,
                        std::vector<Bytes>& superseded) {
  std::size_t bytes = state.queued_bytes;
  std::size_t count = state.messages.size();
  if (kind == OutboundKind::KeyFrame) {
    for (const QueuedMessage& queued : state.messages) {
      if (!is_video(queued.kind)) continue;
      bytes -= queued.bytes.size();
      --count;
    }
  }
  const auto now = state.now();
  const std::size_t budget = std::max(kVideoBacklogFloor, state.written.drained(now));
  const std::size_t pending = bytes + state.writing_bytes;
  if (pending > budget || count >= state.capacity) return false;
  if (!state.delivered.takes_video(now, pending)) return false;
  if (count == state.messages.size()) return true;
  auto kept = std::stable_partition(state.messages.begin(), state.messages.end(),
                                    [](const QueuedMessage& m) { return !is_video(m.kind); });
  for (auto it = kept; it != state.messages.end(); ++it) superseded.push_back(std::move(it->bytes));
  state.messages.erase(kept, state.messages.end());
  state.queued_bytes = bytes;
  return true;
}

// The Ping value a probe carries; 0 for bytes that are no Ping.
std::uint64_t probe_value(const Bytes& message) {
  auto decoded = decode_transport_message(message);
  if (!decoded) return 0;
  const auto* ping = std::get_if<msg::Ping>(&*decoded);
  return ping ? ping->timestamp_ms : 0;
}

}  // namespace

OutboundQueue::OutboundQueue(std::shared_ptr<OutboundQueueState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

OutboundQueue::OutboundQueue(const OutboundQueue& other) : OutboundQueue(other.state_) {}

OutboundQueue::OutboundQueue(OutboundQueue&& other) noexcept : state_(std::move(other.state_)) {}

OutboundQueue& OutboundQueue::operator=(OutboundQueue other) noexcept {
  std::swap(state_, other.state_);
  return *this;
}

OutboundQueue::~OutboundQueue() {
  if (!state_) return;
  ReceiveWaiter end;
  {
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0 && state_->waiter) end = std::exchange(state_->waiter, nullptr);
  }
  if (end) end({}, std::nullopt);
}

EnqueueResult OutboundQueue::try_enqueue(Bytes message, OutboundKind kind) const {
  ReceiveWaiter wake;
  std::vector<Bytes> superseded;
  const std::uint64_t probe = kind == OutboundKind::Probe ? probe_value(message) : 0;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return EnqueueResult::Closed;
    if (kind == OutboundKind::VideoPart) {
      state_->picture_admitted =
          state_->picture_admitted && state_->messages.size() < state_->capacity;
      if (!state_->picture_admitted) return EnqueueResult::Full;
    } else if (is_video(kind)) {
      state_->picture_admitted = admit_video_locked(*state_, kind, superseded);
      if (!state_->picture_admitted) return EnqueueResult::Full;
    } else if (state_->messages.size() >= state_->capacity) {
      return EnqueueResult::Full;
    }
    wake = put_locked(*state_, message, kind, probe);
  }
  // The key frame took one place of those it freed.
  if (superseded.size() > 1) state_->room.notify_all();
  if (wake) wake({}, std::move(message));
  return EnqueueResult::Queued;
}

EnqueueResult OutboundQueue::enqueue_waiting(Bytes message, const std::function<bool()>& cancelled,
                                             std::chrono::milliseconds check_interval) const {
  ReceiveWaiter wake;
  {
    std::unique_lock lock(state_->mutex);
    for (;;) {
      if (state_->closed) return EnqueueResult::Closed;
      if (state_->messages.size() < state_->capacity) break;
      state_->room.wait_for(lock, check_interval);
      if (!cancelled || state_->closed || state_->messages.size() < state_->capacity) continue;
      // The check may take locks of its own: never ask it under ours.
      lock.unlock();
      const bool stop = cancelled();
      lock.lock();
      if (stop) return EnqueueResult::Cancelled;
    }
    wake = put_locked(*state_, message, OutboundKind::Other);
  }
  if (wake) wake({}, std::move(message));
  return EnqueueResult::Queued;
}

bool OutboundQueue::is_closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

std::optional<std::size_t> OutboundQueue::video_message_bound() const {
  std::lock_guard lock(state_->mutex);
  return state_->delivered.message_bound(state_->now());
}

bool OutboundQueue::record_echo(std::uint64_t timestamp_ms) const {
  std::lock_guard lock(state_->mutex);
  return state_->delivered.record_echo(state_->now(), timestamp_ms) &&
         state_->delivered.echoed_after_gap();
}

}  // namespace pellox
