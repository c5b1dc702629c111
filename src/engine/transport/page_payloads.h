// The JSON forms in which wire values reach the page: event payloads and the
// monitors that commands return. Keys are written in a fixed order.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/wire/transport_message.h"

namespace pellox {

// The payload of "video-packet"; `dirty_ratio` stays on the native side.
struct VideoPacketEvent {
  std::string codec;
  std::string data_base64;
  std::uint64_t timestamp_ms = 0;
  bool is_keyframe = false;
  std::uint32_t crop_x = 0;
  std::uint32_t crop_y = 0;
  std::uint32_t crop_width = 0;
  std::uint32_t crop_height = 0;
  std::uint32_t full_width = 0;
  std::uint32_t full_height = 0;
};

// Standard alphabet, padded, no line breaks: 4 * ceil(n / 3) characters.
std::string base64_encode(std::span<const std::uint8_t> bytes);

VideoPacketEvent video_packet_event(const EncodedVideoPacket& packet);

nlohmann::ordered_json video_packet_to_json(VideoPacketEvent event);
nlohmann::ordered_json encoder_ready_to_json(const control::EncoderReady& ready);
nlohmann::ordered_json monitor_info_to_json(const MonitorInfo& monitor);
nlohmann::ordered_json monitor_list_to_json(const std::vector<MonitorInfo>& monitors);

// Compact text; invalid UTF-8 (a peer's monitor name, say) becomes U+FFFD
// instead of failing.
std::string json_text(const nlohmann::ordered_json& value);

}  // namespace pellox
