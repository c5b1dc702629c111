#pragma once

// One connection to the X server, owned by one object and used by one thread
// at a time. It notices a lost server (the IO-error path) and X errors raised
// by its own requests, so callers can turn both into error texts.

#include <X11/Xlib.h>

#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace pellox {

class X11Display {
 public:
  // Opens the default display ($DISPLAY).
  static std::expected<std::unique_ptr<X11Display>, std::string> open();

  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;
  ~X11Display();

  Display* get() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }

  // False once the connection to the server broke; every later request on
  // this display is then refused by check_alive().
  bool alive() const { return !lost_.load(); }
  std::expected<void, std::string> check_alive() const;

  // Waits for the server to process every request sent so far and reports
  // the first X error one of them raised, naming `what` in the text.
  std::expected<void, std::string> sync(std::string_view what);

  // Forgets X errors raised so far, before a request whose errors matter.
  void clear_error();

 private:
  explicit X11Display(Display* display);
  static void on_connection_lost(Display* display, void* self);

  Display* display_;
  std::atomic<bool> lost_{false};
};

// Records an X error for the display's thread; the handler that init_x11()
// installs calls it, X11Display::sync() reports it.
void record_x_error(Display* display, int code, int request);

}  // namespace pellox
