#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "engine/wire/transport_message.h"
#include "platform/monitor.h"

namespace pellox {

// The wire form of each monitor, in enumeration order; a name that could not
// be read becomes `default_name`, any other missing value 0 or false.
std::vector<MonitorInfo> collect_monitor_infos(std::span<const PlatformMonitor> monitors,
                                               std::string_view default_name);

}  // namespace pellox
