#include "platform/x11_init.h"

#include <X11/Xlib.h>

#include <mutex>

#include "platform/linux/x11_display.h"

namespace pellox {

namespace {

int on_x_error(Display* display, XErrorEvent* event) {
  record_x_error(display, event->error_code, event->request_code);
  return 0;
}

// Xlib calls the display's exit handler after this one; X11Display installs
// one that marks the display broken instead of ending the process.
int on_io_error(Display*) { return 0; }

}  // namespace

void init_x11() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(on_x_error);
    XSetIOErrorHandler(on_io_error);
  });
}

}  // namespace pellox
