// The two page events that tell the viewer's page how its connection goes:
// "viewer-log" (one line of the connection log) and "connection-lost" (the
// reason). Emitted from the link's task; a failed emit is dropped.
#pragma once

#include <string_view>

#include "engine/core/app_handle.h"

namespace pellox {

void emit_viewer_log(AppHandle& app, std::string_view line);
void emit_connection_lost(AppHandle& app, std::string_view reason);

}  // namespace pellox
