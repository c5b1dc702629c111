/*
 * Turns what producers push into one ordered list of video packets and control messages that a
 * test can read back or compare as text. Video is decoded from its wire bytes first, and a
 * scripted number of refusals decides the answer but not whether it is recorded. Control messages
 * bypass the refusals, and input events are dropped. Both recorded kinds end in record(), which
 * stores under the lock and then notifies the observer without it.
 */
#include "recording_peer_sink.h"

#include <cstdlib>
#include <type_traits>

#include "engine/wire/wire_codec.h"

namespace pellox::test {
namespace {

std::string size_text(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

std::string describe_control(const ControlMessage& message) {
  return std::visit(
      [](const auto& m) -> std::string {
        using T = std::decay_t<decltype(m)>;
        // Each branch is compiled just for its own type, so it may use fields the others lack. The
        // last branch takes whatever remains, so a new control type needs its own branch to be
        // told apart from a heartbeat.
        if constexpr (std::is_same_v<T, control::EncoderReady>) {
          return "EncoderReady " + m.codec + " " + size_text(m.width, m.height) +
                 (m.hardware ? " hw" : "");
        } else if constexpr (std::is_same_v<T, control::Cursor>) {
          return "Cursor " + std::to_string(m.x) + "," + std::to_string(m.y);
        } else if constexpr (std::is_same_v<T, control::MonitorList>) {
          return "MonitorList " + std::to_string(m.monitors.size());
        } else {
          return "Heartbeat";
        }
      },
      message);
}

}  // namespace

std::string describe(const SentMessage& message) {
  if (const auto* packet = std::get_if<EncodedVideoPacket>(&message)) {
    return std::string("Video ") + (packet->is_keyframe ? "key " : "delta ") +
           std::to_string(packet->crop_x) + "," + std::to_string(packet->crop_y) + " " +
           size_text(packet->crop_width, packet->crop_height) + " of " +
           size_text(packet->full_width, packet->full_height);
  }
  // SentMessage has two alternatives, so whatever is not a video packet must be a control message.
  return describe_control(std::get<ControlMessage>(message));
}

namespace {

EncodedVideoPacket packet_of(const VideoMessage& message) {
  auto decoded = decode_transport_message(message.bytes);
  // Anything but a Video message here is a broken producer: end the test loudly.
  if (!decoded || !std::holds_alternative<msg::Video>(*decoded)) std::abort();
  return std::move(std::get<msg::Video>(*decoded).packet);
}

}  // namespace

bool RecordingPeerSink::push_video(VideoMessage message) {
  bool taken = true;
  {
    // This lock must end before record(), which takes the same non-recursive mutex. After
    // refuse_videos(2), three pushes answer false, false, true, and all three are recorded.
    const std::lock_guard lock(mutex_);
    if (refusals_left_ > 0) {
      --refusals_left_;
      taken = false;
    }
  }
  record(packet_of(message));
  return taken;
}

bool RecordingPeerSink::push_video_parts(std::vector<VideoMessage> parts, bool) {
  bool taken = true;
  {
    const std::lock_guard lock(mutex_);
    // With one refusal left, a picture of four parts uses up that one, answers false and still
    // records four packets.
    part_counts_.push_back(parts.size());
    if (refusals_left_ > 0) {
      --refusals_left_;
      taken = false;
    }
  }
  for (const VideoMessage& part : parts) record(packet_of(part));
  return taken;
}

std::optional<std::size_t> RecordingPeerSink::video_message_bound() {
  const std::lock_guard lock(mutex_);
  return bound_;
}

void RecordingPeerSink::set_video_message_bound(std::optional<std::size_t> bound) {
  const std::lock_guard lock(mutex_);
  bound_ = bound;
}

std::vector<std::size_t> RecordingPeerSink::part_counts() const {
  const std::lock_guard lock(mutex_);
  return part_counts_;
}

void RecordingPeerSink::push_input(InputEvent) {}

void RecordingPeerSink::push_control(ControlMessage message) { record(std::move(message)); }

bool RecordingPeerSink::has_peers() {
  const std::lock_guard lock(mutex_);
  return has_peers_;
}

void RecordingPeerSink::set_has_peers(bool has_peers) {
  const std::lock_guard lock(mutex_);
  has_peers_ = has_peers;
}

void RecordingPeerSink::refuse_videos(int count) {
  const std::lock_guard lock(mutex_);
  refusals_left_ = count;
}

void RecordingPeerSink::on_sent(std::function<void(const SentMessage&)> observer) {
  const std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

std::vector<SentMessage> RecordingPeerSink::sent() const {
  const std::lock_guard lock(mutex_);
  return sent_;
}

std::vector<EncodedVideoPacket> RecordingPeerSink::videos() const {
  const std::lock_guard lock(mutex_);
  std::vector<EncodedVideoPacket> out;
  for (const SentMessage& message : sent_) {
    if (const auto* packet = std::get_if<EncodedVideoPacket>(&message)) out.push_back(*packet);
  }
  return out;
}

std::vector<std::string> RecordingPeerSink::descriptions() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // describe() takes no lock itself, so it can be called while this one is held.
  for (const SentMessage& message : sent_) out.push_back(describe(message));
  return out;
}

void RecordingPeerSink::clear() {
  const std::lock_guard lock(mutex_);
  // Part counts, remaining refusals, the bound and the observer survive a clear.
  sent_.clear();
}

void RecordingPeerSink::record(SentMessage message) {
  std::function<void(const SentMessage&)> observer;
  {
    const std::lock_guard lock(mutex_);
    sent_.push_back(message);
    // Copying the observer lets it run after the lock is released, so it may call back into this
    // sink, for example sent(), without deadlock. It receives the local message, which stays valid
    // even if another thread clears the list.
    observer = observer_;
  }
  if (observer) observer(message);
}

}  // namespace pellox::test
