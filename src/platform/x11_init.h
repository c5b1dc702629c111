#pragma once

// Process start-up for the X11 backends. main() calls init_x11() once,
// before any thread opens a display; the backends' factories call it too, so
// calling it again (from any thread) does nothing. It makes Xlib thread-safe
// and installs error handlers that turn X errors and a lost X server into
// failed calls instead of ending the process.

namespace pellox {

void init_x11();

}  // namespace pellox
