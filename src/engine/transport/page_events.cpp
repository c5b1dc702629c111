/*
 * Turns received stream messages into named page events. Video packets go out as JSON text built
 * directly, while control messages pass through the control_event overload for their type and then
 * json_text.
 */
#include "engine/transport/page_events.h"

#include "engine/transport/page_payloads.h"

namespace pellox {
namespace {

struct ControlEvent {
  const char* name;
  nlohmann::ordered_json payload;
};

ControlEvent control_event(const control::EncoderReady& ready) {
  return {"encoder-ready", encoder_ready_to_json(ready)};
}
ControlEvent control_event(const control::Cursor& cursor) {
  return {"cursor-update", nlohmann::ordered_json::array({cursor.x, cursor.y})};
}
ControlEvent control_event(const control::MonitorList& list) {
  return {"monitor-list", monitor_list_to_json(list.monitors)};
}
ControlEvent control_event(const control::Heartbeat&) { return {"host-heartbeat", nullptr}; }

}  // namespace

void emit_video_packet(AppHandle& app, const EncodedVideoPacketView& packet) {
  (void)app.emit("video-packet", video_packet_to_json(packet));
}

void emit_control_message(AppHandle& app, const ControlMessage& message) {
  // The visitor must compile for each alternative of ControlMessage, so a new one needs its own
  // control_event overload.
  ControlEvent event = std::visit([](const auto& m) { return control_event(m); }, message);
  (void)app.emit(event.name, json_text(event.payload));
}

}  // namespace pellox
