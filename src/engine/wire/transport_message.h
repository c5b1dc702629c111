// The messages two installations exchange once the secure channel stands.
// Each std::variant lists its alternatives in wire order: the alternative's
// index is the u32 variant index on the wire, so never reorder them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace pellox {

enum class VideoCodec : std::uint32_t { Jpeg = 0, H264 = 1 };
inline constexpr std::uint32_t kVideoCodecCount = 2;

// One encoded image. The crop rectangle and the full size are in full-resolution
// pixels of the captured monitor, even when the image itself was downscaled.
struct EncodedVideoPacket {
  VideoCodec codec = VideoCodec::Jpeg;
  std::vector<std::uint8_t> data;
  std::uint64_t timestamp_ms = 0;
  bool is_keyframe = false;
  float dirty_ratio = 0.0f;
  std::uint32_t crop_x = 0;
  std::uint32_t crop_y = 0;
  std::uint32_t crop_width = 0;
  std::uint32_t crop_height = 0;
  std::uint32_t full_width = 0;
  std::uint32_t full_height = 0;

  bool operator==(const EncodedVideoPacket&) const = default;
};

// The same fields with the image left where it lies: what the viewer reads out of a received
// message and hands on to the page without copying the image. Valid as long as those bytes are.
struct EncodedVideoPacketView {
  EncodedVideoPacketView() = default;
  // Any packet can be handed on as a view of itself.
  EncodedVideoPacketView(const EncodedVideoPacket& packet)  // NOLINT(google-explicit-constructor)
      : codec(packet.codec),
        data(packet.data),
        timestamp_ms(packet.timestamp_ms),
        is_keyframe(packet.is_keyframe),
        dirty_ratio(packet.dirty_ratio),
        crop_x(packet.crop_x),
        crop_y(packet.crop_y),
        crop_width(packet.crop_width),
        crop_height(packet.crop_height),
        full_width(packet.full_width),
        full_height(packet.full_height) {}

  VideoCodec codec = VideoCodec::Jpeg;
  std::span<const std::uint8_t> data;
  std::uint64_t timestamp_ms = 0;
  bool is_keyframe = false;
  float dirty_ratio = 0.0f;
  std::uint32_t crop_x = 0;
  std::uint32_t crop_y = 0;
  std::uint32_t crop_width = 0;
  std::uint32_t crop_height = 0;
  std::uint32_t full_width = 0;
  std::uint32_t full_height = 0;
};

struct MonitorInfo {
  std::uint32_t id = 0;
  std::string name;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool is_primary = false;

  bool operator==(const MonitorInfo&) const = default;
};

// Host-to-viewer notices.
namespace control {
struct EncoderReady {
  std::string codec;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool hardware = false;
  bool operator==(const EncoderReady&) const = default;
};
struct Cursor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Cursor&) const = default;
};
struct MonitorList {
  std::vector<MonitorInfo> monitors;
  bool operator==(const MonitorList&) const = default;
};
struct Heartbeat {
  bool operator==(const Heartbeat&) const = default;
};
}  // namespace control

using ControlMessage =
    std::variant<control::EncoderReady, control::Cursor, control::MonitorList, control::Heartbeat>;

// Viewer-to-host input.
namespace input {
struct MouseMove {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const MouseMove&) const = default;
};
// Web button numbers: 0 left, 1 middle, 2 right.
struct MouseButton {
  std::uint8_t button = 0;
  bool pressed = false;
  bool operator==(const MouseButton&) const = default;
};
struct MouseWheel {
  std::int32_t delta = 0;
  bool operator==(const MouseWheel&) const = default;
};
// `code` is the page's key-code name ("KeyA", "ArrowLeft"); modifier bits:
// 1 shift, 2 ctrl, 4 alt, 8 meta.
struct Key {
  std::string code;
  bool pressed = false;
  std::uint32_t modifiers = 0;
  bool operator==(const Key&) const = default;
};
struct SwitchMonitor {
  std::uint32_t monitor_id = 0;
  bool operator==(const SwitchMonitor&) const = default;
};
}  // namespace input

using InputEvent = std::variant<input::MouseMove, input::MouseButton, input::MouseWheel, input::Key,
                                input::SwitchMonitor>;

namespace msg {
struct Video {
  EncodedVideoPacket packet;
  bool operator==(const Video&) const = default;
};
struct Control {
  ControlMessage message;
  bool operator==(const Control&) const = default;
};
struct Input {
  InputEvent event;
  bool operator==(const Input&) const = default;
};
struct Clipboard {
  std::string text;
  bool operator==(const Clipboard&) const = default;
};
// A PNG file.
struct ClipboardImage {
  std::vector<std::uint8_t> png;
  bool operator==(const ClipboardImage&) const = default;
};
struct FileOffer {
  std::uint64_t transfer_id = 0;
  std::string name;
  std::uint64_t size = 0;
  bool operator==(const FileOffer&) const = default;
};
struct FileChunk {
  std::uint64_t transfer_id = 0;
  std::vector<std::uint8_t> data;
  bool operator==(const FileChunk&) const = default;
};
struct FileEnd {
  std::uint64_t transfer_id = 0;
  bool operator==(const FileEnd&) const = default;
};
struct FileCancel {
  std::uint64_t transfer_id = 0;
  bool operator==(const FileCancel&) const = default;
};
// The viewer's clock in milliseconds since the Unix epoch; Pong echoes it.
struct Ping {
  std::uint64_t timestamp_ms = 0;
  bool operator==(const Ping&) const = default;
};
struct Pong {
  std::uint64_t timestamp_ms = 0;
  bool operator==(const Pong&) const = default;
};
struct Auth {
  std::string password;
  bool operator==(const Auth&) const = default;
};
struct AuthResult {
  bool accepted = false;
  bool operator==(const AuthResult&) const = default;
};
struct SetStreamParams {
  bool active = false;
  std::uint32_t max_dim = 0;
  std::uint32_t quality = 0;
  bool operator==(const SetStreamParams&) const = default;
};
struct QualityPreset {
  std::uint32_t max_dim = 0;
  bool operator==(const QualityPreset&) const = default;
};
}  // namespace msg

using TransportMessage =
    std::variant<msg::Video, msg::Control, msg::Input, msg::Clipboard, msg::ClipboardImage,
                 msg::FileOffer, msg::FileChunk, msg::FileEnd, msg::FileCancel, msg::Ping,
                 msg::Pong, msg::Auth, msg::AuthResult, msg::SetStreamParams, msg::QualityPreset>;

}  // namespace pellox
