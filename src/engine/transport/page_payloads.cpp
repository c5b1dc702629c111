#include "engine/transport/page_payloads.h"

#include <sodium.h>

#include <utility>

namespace pellox {

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), kVariant);
  text.pop_back();  // the terminating zero
  return text;
}

VideoPacketEvent video_packet_event(const EncodedVideoPacket& packet) {
  return VideoPacketEvent{
      .codec = packet.codec == VideoCodec::H264 ? "h264" : "jpeg",
      .data_base64 = base64_encode(packet.data),
      .timestamp_ms = packet.timestamp_ms,
      .is_keyframe = packet.is_keyframe,
      .crop_x = packet.crop_x,
      .crop_y = packet.crop_y,
      .crop_width = packet.crop_width,
      .crop_height = packet.crop_height,
      .full_width = packet.full_width,
      .full_height = packet.full_height,
  };
}

nlohmann::ordered_json video_packet_to_json(VideoPacketEvent event) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["codec"] = std::move(event.codec);
  json["data_base64"] = std::move(event.data_base64);
  json["timestamp_ms"] = event.timestamp_ms;
  json["is_keyframe"] = event.is_keyframe;
  json["crop_x"] = event.crop_x;
  json["crop_y"] = event.crop_y;
  json["crop_width"] = event.crop_width;
  json["crop_height"] = event.crop_height;
  json["full_width"] = event.full_width;
  json["full_height"] = event.full_height;
  return json;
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
  nlohmann::ordered_json json = nlohmann::ordered_json::array();
  for (const MonitorInfo& monitor : monitors) json.push_back(monitor_info_to_json(monitor));
  return json;
}

std::string json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace pellox
