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

// Whether the server's RandR lists monitors (1.5 or later). Its answer holds
// for the connection's life: callers ask once and keep it.
bool has_randr_monitors(X11Display& display);

// RandR 1.5 monitors in the server's order (handle = the monitor's name
// atom) when `randr_monitors`; else one root-sized monitor. Skipping the
// names saves the round trips that read them.
std::expected<std::vector<PlatformMonitor>, std::string> read_x11_monitors(
    X11Display& display, bool randr_monitors, MonitorNames names = MonitorNames::Read);

}  // namespace pellox
