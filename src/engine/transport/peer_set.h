// A PeerSink over one shared, lock-protected list of peers. The host tasks
// that admit and drop viewers hold the same list; a viewer's list holds the
// host alone (id 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/wire/peer_sink.h"

namespace pellox {

struct PeerEntry {
  std::uint64_t peer_id = 0;
  OutboundQueue queue;
};

// `mutex` guards `entries` (in the order the peers were added). Hold it only
// for list changes, reads and non-waiting enqueues.
struct PeerList {
  std::mutex mutex;
  std::vector<PeerEntry> entries;
};

void add_peer(PeerList& list, std::uint64_t peer_id, OutboundQueue queue);
// Removes every entry with `peer_id`; the others keep their order.
void remove_peer(PeerList& list, std::uint64_t peer_id);
std::size_t peer_count(PeerList& list);

class PeerSet : public PeerSink {
 public:
  explicit PeerSet(std::shared_ptr<PeerList> list = std::make_shared<PeerList>());

  bool push_video(VideoMessage message) override;
  bool push_video_parts(std::vector<VideoMessage> parts, bool whole_frame) override;
  std::optional<std::size_t> video_message_bound() override;
  void push_input(InputEvent event) override;
  void push_control(ControlMessage message) override;
  std::optional<OutboundQueue> outbound_queue() override;
  bool has_peers() override;

  const std::shared_ptr<PeerList>& list() const { return list_; }

 private:
  // Encodes once, offers the one buffer to every peer; whether every peer took it.
  bool offer(const TransportMessage& message);

  std::shared_ptr<PeerList> list_;
};

}  // namespace pellox
