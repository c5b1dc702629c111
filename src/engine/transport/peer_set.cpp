/*
 * Fans messages out to the peers in a shared list. Each message is encoded once, before the list's
 * mutex is taken, and the same bytes are offered to each queue without waiting, so a full or
 * closed queue does not hold up the other peers. The pushes that return a bool answer true only if
 * no peer refused a message, which is also the answer when there are no peers.
 */
#include "engine/transport/peer_set.h"

#include <algorithm>
#include <utility>

#include "engine/transport/ping_loop.h"
#include "engine/wire/wire_codec.h"

namespace pellox {

void add_peer(PeerList& list, std::uint64_t peer_id, OutboundQueue queue) {
  std::lock_guard lock(list.mutex);
  list.entries.push_back(PeerEntry{peer_id, std::move(queue)});
}

void remove_peer(PeerList& list, std::uint64_t peer_id) {
  // Outlives the lock, so the removed sending ends are destroyed after the list's mutex is
  // released.
  std::vector<PeerEntry> removed;
  {
    std::lock_guard lock(list.mutex);
    // Removing peer 2 from 1, 2, 3 gives 1, 3, 2 with `kept` at the 2; that tail is then moved out
    // and erased.
    auto kept = std::stable_partition(list.entries.begin(), list.entries.end(),
                                      [&](const PeerEntry& e) { return e.peer_id != peer_id; });
    std::move(kept, list.entries.end(), std::back_inserter(removed));
    list.entries.erase(kept, list.entries.end());
  }
}

std::size_t peer_count(PeerList& list) {
  std::lock_guard lock(list.mutex);
  return list.entries.size();
}

PeerSet::PeerSet(std::shared_ptr<PeerList> list) : list_(std::move(list)) {}

bool PeerSet::offer(const TransportMessage& message) {
  const SharedBytes encoded = encode_transport_message(message);
  bool all_took = true;
  std::lock_guard lock(list_->mutex);
  for (const PeerEntry& entry : list_->entries) {
    if (entry.queue.try_enqueue(encoded) != EnqueueResult::Queued) all_took = false;
  }
  return all_took;
}

bool PeerSet::push_video(VideoMessage message) {
  // Read the flag before the message is moved into the parts.
  const bool whole_frame = message.is_keyframe;
  std::vector<VideoMessage> parts;
  parts.push_back(std::move(message));
  return push_video_parts(std::move(parts), whole_frame);
}

bool PeerSet::push_video_parts(std::vector<VideoMessage> parts, bool whole_frame) {
  if (parts.empty()) return true;
  // Parts that paint the whole frame take the place of the video still
  // waiting, as a key frame does.
  const OutboundKind first_kind = whole_frame ? OutboundKind::KeyFrame : OutboundKind::Video;
  // A probe right behind each part: its echo tells when the viewer has it.
  const SharedBytes probe =
      encode_transport_message(TransportMessage{msg::Ping{unix_time_ms_now()}});
  bool all_took = true;
  std::lock_guard lock(list_->mutex);
  for (const PeerEntry& entry : list_->entries) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
      // Only the first part carries the frame's kind: three parts of a whole frame go as KeyFrame,
      // VideoPart, VideoPart.
      const OutboundKind kind = i == 0 ? first_kind : OutboundKind::VideoPart;
      if (entry.queue.try_enqueue(parts[i].bytes, kind) != EnqueueResult::Queued) {
        all_took = false;
        // Leaves only this peer's loop: its remaining parts are skipped, and the next peer still
        // starts at part 0.
        break;
      }
      (void)entry.queue.try_enqueue(probe, OutboundKind::Probe);
    }
  }
  return all_took;
}

std::optional<std::size_t> PeerSet::video_message_bound() {
  std::optional<std::size_t> least;
  std::lock_guard lock(list_->mutex);
  for (const PeerEntry& entry : list_->entries) {
    const auto bound = entry.queue.video_message_bound();
    // The tightest peer decides: bounds of 9000, none and 4000 give 4000. A peer without a bound
    // sets no limit.
    if (bound && (!least || *bound < *least)) least = bound;
  }
  return least;
}

void PeerSet::push_input(InputEvent event) {
  offer(TransportMessage{msg::Input{std::move(event)}});
}

void PeerSet::push_control(ControlMessage message) {
  offer(TransportMessage{msg::Control{std::move(message)}});
}

std::optional<OutboundQueue> PeerSet::outbound_queue() {
  std::lock_guard lock(list_->mutex);
  if (list_->entries.empty()) return std::nullopt;
  // Gives a copy, one more sending end, of the earliest added peer still listed.
  return list_->entries.front().queue;
}

bool PeerSet::has_peers() {
  std::lock_guard lock(list_->mutex);
  return !list_->entries.empty();
}

}  // namespace pellox
