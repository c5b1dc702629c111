#include "platform/x11_init.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xge.h>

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

// The kept display's exit handler: a lost server must not end the process.
void keep_going(Display*, void*) {}

// libXext keeps one list of the displays that use the X Generic Event
// extension (as RandR, XShm and XTest do): it creates the list for the first
// such display and frees it when the last one closes, without a lock. The
// backends open and close displays on many threads, so one could chain into a
// list another has just freed. One display registered for the whole process,
// and never used for anything else, keeps the list in place. None when no
// server answers.
Display* open_kept_display() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  XSetIOErrorExitHandler(display, keep_going, nullptr);
  int event_base = 0;
  int error_base = 0;
  (void)XGEQueryExtension(display, &event_base, &error_base);
  return display;
}

}  // namespace

void init_x11() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(on_x_error);
    XSetIOErrorHandler(on_io_error);
    static Display* const kept = open_kept_display();
    (void)kept;
  });
}

}  // namespace pellox
