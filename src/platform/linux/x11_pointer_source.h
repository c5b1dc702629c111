#pragma once

// The X11 pointer source over a connection of the caller's (tests count the
// requests sent on it); make_pointer_source opens its own.

#include <expected>
#include <memory>
#include <string>

#include "platform/linux/x11_display.h"
#include "platform/pointer_source.h"

namespace pellox {

std::unique_ptr<PointerSource> make_x11_pointer_source(std::unique_ptr<X11Display> display);

}  // namespace pellox
