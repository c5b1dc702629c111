// A PeerSink over a fixed list of sinks (hosting on the LAN and through a
// relay at once). It has no lock of its own: the list never changes.
#pragma once

#include <memory>
#include <vector>

#include "engine/wire/peer_sink.h"

namespace pellox {

class FanOutSink : public PeerSink {
 public:
  explicit FanOutSink(std::vector<std::shared_ptr<PeerSink>> sinks);

  // The AND over every sink's answer; every sink is called (true with none).
  bool push_video(VideoMessage message) override;
  bool push_video_parts(std::vector<VideoMessage> parts, bool whole_frame) override;
  // The least of the sinks' bounds.
  std::optional<std::size_t> video_message_bound() override;
  void push_input(InputEvent event) override;
  void push_control(ControlMessage message) override;
  // The first sink's queue that there is.
  std::optional<OutboundQueue> outbound_queue() override;
  bool has_peers() override;

 private:
  const std::vector<std::shared_ptr<PeerSink>> sinks_;
};

}  // namespace pellox
