#pragma once

// A PeerSink that records what producers send it, in order, and answers
// has_peers() and push_video() as the test says. Safe from any thread.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/wire/peer_sink.h"

namespace pellox::test {

using SentMessage = std::variant<EncodedVideoPacket, ControlMessage>;

// One line per message, for comparing sequences: "Video key 0,0 64x64 of 640x480",
// "Video delta ...", "EncoderReady jpeg-delta 640x480", "MonitorList 2", "Heartbeat",
// "Cursor 10,20".
std::string describe(const SentMessage& message);

class RecordingPeerSink final : public PeerSink {
 public:
  // Records the packet the message carries.
  bool push_video(VideoMessage message) override;
  // Records each part; the picture counts as one packet for refuse_videos.
  bool push_video_parts(std::vector<VideoMessage> parts, bool whole_frame) override;
  std::optional<std::size_t> video_message_bound() override;
  void push_input(InputEvent event) override;
  void push_control(ControlMessage message) override;
  std::optional<OutboundQueue> outbound_queue() override { return std::nullopt; }
  bool has_peers() override;

  void set_has_peers(bool has_peers);
  // What video_message_bound answers (none at first).
  void set_video_message_bound(std::optional<std::size_t> bound);
  // How many parts each picture sent as parts had, in order.
  std::vector<std::size_t> part_counts() const;
  // The next `count` packets are refused (answered false), as by a full queue.
  void refuse_videos(int count);
  // Called with each message as it is recorded, outside the sink's lock.
  void on_sent(std::function<void(const SentMessage&)> observer);

  std::vector<SentMessage> sent() const;
  std::vector<EncodedVideoPacket> videos() const;
  std::vector<std::string> descriptions() const;
  void clear();

 private:
  void record(SentMessage message);

  mutable std::mutex mutex_;
  bool has_peers_ = true;
  int refusals_left_ = 0;
  std::optional<std::size_t> bound_;
  std::vector<std::size_t> part_counts_;
  std::function<void(const SentMessage&)> observer_;
  std::vector<SentMessage> sent_;
};

}  // namespace pellox::test
