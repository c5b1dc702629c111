// What a producer of messages holds to reach the connected peers.
//
// Called from any thread (the capture thread, command tasks, host sessions,
// the file sender); no operation waits. Each message is encoded and offered
// to the bounded queue of every peer; a peer whose queue is full or closed
// loses its copy.
#pragma once

#include <optional>

#include "engine/wire/outbound_queue.h"
#include "engine/wire/transport_message.h"

namespace pellox {

class PeerSink {
 public:
  virtual ~PeerSink() = default;

  // Whether every peer took the packet (true with no peers).
  virtual bool push_video(EncodedVideoPacket packet) = 0;
  virtual void push_input(InputEvent event) = 0;
  virtual void push_control(ControlMessage message) = 0;
  // A sending end of the first peer's queue, for files and stream settings.
  virtual std::optional<OutboundQueue> outbound_queue() = 0;
  virtual bool has_peers() = 0;
};

}  // namespace pellox
