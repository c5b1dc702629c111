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

// Standard alphabet, padded, no line breaks: 4 * ceil(n / 3) characters.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// The payload of "video-packet" as compact JSON; `dirty_ratio` stays on the
// native side. Written straight into one string, as it arrives at frame rate
// and is mostly the image's base64, which needs no escaping.
std::string video_packet_to_json(const EncodedVideoPacketView& packet);

nlohmann::ordered_json encoder_ready_to_json(const control::EncoderReady& ready);
nlohmann::ordered_json monitor_info_to_json(const MonitorInfo& monitor);
nlohmann::ordered_json monitor_list_to_json(const std::vector<MonitorInfo>& monitors);

// Compact text; invalid UTF-8 (a peer's monitor name, say) becomes U+FFFD
// instead of failing.
std::string json_text(const nlohmann::ordered_json& value);

}  // namespace pellox
