/*
 * Builds the JSON text and values sent to the page. Video packets are assembled by hand in one
 * string, with libsodium writing the base64 in place; the other forms are ordered_json objects,
 * whose keys come out in the order they are assigned, and json_text serialises them.
 */
#include "engine/transport/page_payloads.h"

#include <sodium.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace pellox {

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
  // The encoded length counts a terminating zero: 5 bytes need 8 characters plus 1, so 9 are
  // allocated and 8 remain after pop_back.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), kVariant);
  text.pop_back();  // the terminating zero
  return text;
}

std::string video_packet_to_json(const EncodedVideoPacketView& packet) {
  constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
  const std::size_t encoded = sodium_base64_ENCODED_LEN(packet.data.size(), kVariant);
  // Writes the comma before the key, so it can only follow an earlier member.
  const auto number = [](std::string& text, std::string_view key, std::uint64_t value) {
    text += ",\"";
    text += key;
    text += "\":";
    text += std::to_string(value);
  };
  std::string text;
  text.reserve(encoded + 200);
  text += R"({"codec":")";
  text += packet.codec == VideoCodec::H264 ? "h264" : "jpeg";
  text += R"(","data_base64":")";
  const std::size_t at = text.size();
  // Makes room for the base64 behind the text so far. For H264 that text is 31 characters, so a
  // 3-byte image grows it to 36, and dropping the zero leaves 35 before the closing quote.
  text.resize(at + encoded);
  sodium_bin2base64(text.data() + at, encoded, packet.data.data(), packet.data.size(), kVariant);
  text.pop_back();  // the terminating zero
  text += '"';
  number(text, "timestamp_ms", packet.timestamp_ms);
  text += R"(,"is_keyframe":)";
  text += packet.is_keyframe ? "true" : "false";
  number(text, "crop_x", packet.crop_x);
  number(text, "crop_y", packet.crop_y);
  number(text, "crop_width", packet.crop_width);
  number(text, "crop_height", packet.crop_height);
  number(text, "full_width", packet.full_width);
  number(text, "full_height", packet.full_height);
  text += '}';
  return text;
}

nlohmann::ordered_json encoder_ready_to_json(const control::EncoderReady& ready) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["codec"] = ready.codec;
  json["width"] = ready.width;
  json["height"] = ready.height;
  json["hardware"] = ready.hardware;
  return json;
}

nlohmann::ordered_json monitor_info_to_json(const MonitorInfo& monitor) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["id"] = monitor.id;
  json["name"] = monitor.name;
  json["x"] = monitor.x;
  json["y"] = monitor.y;
  json["width"] = monitor.width;
  json["height"] = monitor.height;
  json["is_primary"] = monitor.is_primary;
  return json;
}

nlohmann::ordered_json monitor_list_to_json(const std::vector<MonitorInfo>& monitors) {
  // Starting from an array makes an empty list come out as [] and not null.
  nlohmann::ordered_json json = nlohmann::ordered_json::array();
  for (const MonitorInfo& monitor : monitors) json.push_back(monitor_info_to_json(monitor));
  return json;
}

std::string json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace pellox
