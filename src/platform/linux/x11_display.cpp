#include "platform/linux/x11_display.h"

#include "platform/x11_init.h"

namespace pellox {
namespace {

// X errors are delivered on the thread that reads the server's replies, which
// is the thread using the display; one record per thread is enough.
struct PendingError {
  Display* display = nullptr;
  int code = 0;
  int request = 0;
};
thread_local PendingError t_error;

}  // namespace

// Called by the handler that init_x11() installs.
void record_x_error(Display* display, int code, int request) {
  if (t_error.display == display && t_error.code != 0) return;
  t_error = {display, code, request};
}

X11Display::X11Display(Display* display) : display_(display) {
  XSetIOErrorExitHandler(display_, &X11Display::on_connection_lost, this);
}

std::expected<std::unique_ptr<X11Display>, std::string> X11Display::open() {
  init_x11();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return std::unexpected("cannot open X display " + std::string(XDisplayName(nullptr)));
  }
  return std::unique_ptr<X11Display>(new X11Display(display));
}

X11Display::~X11Display() { XCloseDisplay(display_); }

void X11Display::on_connection_lost(Display*, void* self) {
  // Returning here (instead of exiting, Xlib's default) leaves the display
  // marked broken: its later calls fail at once.
  static_cast<X11Display*>(self)->lost_.store(true);
}

std::expected<void, std::string> X11Display::check_alive() const {
  if (lost_.load()) return std::unexpected("connection to the X server lost");
  return {};
}

void X11Display::clear_error() {
  if (t_error.display == display_) t_error = {};
}

std::expected<void, std::string> X11Display::sync(std::string_view what) {
  if (auto alive = check_alive(); !alive) return alive;
  XSync(display_, False);
  if (auto alive = check_alive(); !alive) return alive;
  if (t_error.display == display_ && t_error.code != 0) {
    char text[128] = {};
    XGetErrorText(display_, t_error.code, text, sizeof text);
    const std::string message = std::string(what) + " failed: " + text;
    t_error = {};
    return std::unexpected(message);
  }
  return {};
}

}  // namespace pellox
