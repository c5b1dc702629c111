// What a producer of messages holds to reach the connected peers.
//
// Called from any thread (the capture thread, command tasks, host sessions,
// the file sender); no operation waits. Each message is encoded once and
// offered to the bounded queue of every peer, which holds it by reference; a
// peer whose queue is full or closed loses it. Video comes encoded already
// (the capture loop writes each picture straight into its message).
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "engine/wire/outbound_queue.h"
#include "engine/wire/transport_message.h"
#include "engine/wire/video_message.h"

namespace pellox {

class PeerSink {
 public:
  virtual ~PeerSink() = default;

  // Whether every peer took the message (true with no peers).
  virtual bool push_video(VideoMessage message) = 0;
  // The parts of one picture (each its own crop), in order: a peer takes
  // all of them or none; `whole_frame` when together they paint the whole
  // frame (the bands of a key frame). Whether every peer took them. A sink
  // without queues of its own offers them one by one.
  virtual bool push_video_parts(std::vector<VideoMessage> parts, bool whole_frame) {
    (void)whole_frame;
    bool all_took = true;
    for (VideoMessage& part : parts) all_took = push_video(std::move(part)) && all_took;
    return all_took;
  }
  // The most bytes one video message should carry for the slowest peer that
  // measured its rate; none when no peer did (or the sink has no queues).
  virtual std::optional<std::size_t> video_message_bound() { return std::nullopt; }
  virtual void push_input(InputEvent event) = 0;
  virtual void push_control(ControlMessage message) = 0;
  // A sending end of the first peer's queue, for files and stream settings.
  virtual std::optional<OutboundQueue> outbound_queue() = 0;
  virtual bool has_peers() = 0;
};

}  // namespace pellox
