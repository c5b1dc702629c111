#pragma once

// The X11 frame source with a choice the platform interface does not offer:
// whether to follow the server's DAMAGE reports (tests use it to take the
// path of a server without the extension).

#include <expected>
#include <memory>
#include <string>

#include "platform/frame_source.h"
#include "platform/linux/x11_display.h"

namespace pellox {

enum class X11Damage { Follow, Ignore };

std::expected<std::unique_ptr<FrameSource>, std::string> make_x11_frame_source(
    const PlatformMonitor& monitor, X11Damage damage);
// The same over a connection of the caller's (tests count the requests sent on it).
std::expected<std::unique_ptr<FrameSource>, std::string> make_x11_frame_source(
    std::unique_ptr<X11Display> display, const PlatformMonitor& monitor, X11Damage damage);

}  // namespace pellox
