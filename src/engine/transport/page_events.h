// Emitting received stream messages to the page as events. A failed emit
// (the page is gone) is dropped: the stream goes on regardless.
#pragma once

#include "engine/core/app_handle.h"
#include "engine/wire/transport_message.h"

namespace pellox {

// "video-packet" with the packet's JSON form.
void emit_video_packet(AppHandle& app, const EncodedVideoPacketView& packet);

// "encoder-ready" (flat object), "cursor-update" ([x,y]), "monitor-list"
// (array of monitors) or "host-heartbeat" (null).
void emit_control_message(AppHandle& app, const ControlMessage& message);

}  // namespace pellox
