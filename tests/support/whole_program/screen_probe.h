#pragma once

// The test's own hands and eyes on one installation's X server: a window
// that covers the whole screen with blocks of colour (what the host shares),
// the colour of a screen pixel, the pointer, the keys and clicks that reach
// the window, and XTest input as a person's mouse and keyboard give it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "support/xvfb_server.h"

struct _XDisplay;
struct _XGC;

namespace pellox::test {

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool near(const Rgb& other, int tolerance) const;
  std::string text() const;
};

struct PointerAt {
  int x = 0, y = 0;
};

// What reached the window: key presses as their key symbol names, and
// button presses with where they were.
struct WindowInput {
  std::vector<std::string> keys;
  struct Click {
    unsigned button = 0;
    int x = 0, y = 0;
  };
  std::vector<Click> clicks;
};

class ScreenProbe {
 public:
  static std::expected<std::unique_ptr<ScreenProbe>, std::string> open(const std::string& display);
  ScreenProbe(const ScreenProbe&) = delete;
  ScreenProbe& operator=(const ScreenProbe&) = delete;
  ~ScreenProbe();

  int width() const { return width_; }
  int height() const { return height_; }

  // Shows the full-screen window above everything, with the focus, and
  // paints the monitor as a grid of `columns` x `rows`, cell (column, row)
  // in colour row * columns + column.
  void show_pattern(const XvfbMonitor& monitor, int columns, int rows,
                    const std::vector<Rgb>& colours);
  void fill(int x, int y, int width, int height, const Rgb& colour);
  void raise_and_focus();
  // The pixel as the X server holds it.
  Rgb pixel(int x, int y);
  PointerAt pointer();
  // Everything that reached the window since the last call.
  WindowInput take_input();

  // XTest: a person's pointer and keys on this server.
  void move_pointer(int x, int y);
  void click(unsigned button);
  void press_key(const std::string& keysym_name);

 private:
  ScreenProbe() = default;
  void pump();

  // Xlib's own types, named so that its macros stay out of the tests.
  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
  _XGC* gc_ = nullptr;
  int width_ = 0, height_ = 0;
  WindowInput input_;
};

}  // namespace pellox::test
