// The host side's "host-log" lines to the page. Safe from any thread.
#pragma once

#include <string_view>

#include "engine/core/app_handle.h"

namespace pellox {

// "host-log" with the line as a JSON string; a failed emit is dropped.
void emit_host_log(AppHandle& app, std::string_view line);

}  // namespace pellox
