#pragma once

// Process start-up for the X11 backends. main() calls init_x11() once,
// before any thread opens a display; the backends' factories call it too, so
// calling it again (from any thread) does nothing. It makes Xlib thread-safe,
// installs error handlers that turn X errors and a lost X server into failed
// calls instead of ending the process, and opens one display of $DISPLAY that
// stays open for the whole process, so that the X libraries' process-wide
// state does not come and go as the backends' displays open and close.

namespace pellox {

void init_x11();

}  // namespace pellox
