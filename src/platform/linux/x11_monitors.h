#pragma once

// Reads the RandR monitor layout of a display: the code shared by the
// monitor enumerator and the frame source, which checks that its monitor is
// still there.

#include <expected>
#include <string>
#include <vector>

#include "platform/linux/x11_display.h"
#include "platform/monitor.h"

namespace pellox {

enum class MonitorNames { Read, Skip };

// RandR 1.5 monitors in the server's order (handle = the monitor's name
// atom); one root-sized monitor when the server's RandR is older. Skipping
// the names saves the round trips that read them.
std::expected<std::vector<PlatformMonitor>, std::string> read_x11_monitors(
    X11Display& display, MonitorNames names = MonitorNames::Read);

}  // namespace pellox
