/*
 * Drives one X display directly over Xlib: it paints a window that spans the screen, reads back
 * pixels and the pointer, and makes mouse and key events through XTest. Opening creates the
 * connection, the window and its graphics context, but the window stays unmapped until a pattern
 * is shown, and focus needs it mapped. Requests that change the screen or the input end in XSync,
 * so the server has handled them when the method returns. Presses that reach the window wait in
 * Xlib's queue until input is taken, which drains them into one buffer and hands that over empty
 * for the next round.
 */
#include "support/whole_program/screen_probe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <thread>
#include <utility>

namespace pellox::test {

// Each channel is judged on its own and the bound is inclusive: with tolerance 2, 200 matches 198
// but not 197.
bool Rgb::near(const Rgb& other, int tolerance) const {
  return std::abs(r - other.r) <= tolerance && std::abs(g - other.g) <= tolerance &&
         std::abs(b - other.b) <= tolerance;
}

std::string Rgb::text() const {
  return "rgb(" + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + ")";
}

std::expected<std::unique_ptr<ScreenProbe>, std::string> ScreenProbe::open(
    const std::string& display) {
  // Owned from the first line, so a failed open still runs the destructor, which returns early on
  // a null display.
  std::unique_ptr<ScreenProbe> probe(new ScreenProbe());
  probe->display_ = XOpenDisplay(display.c_str());
  if (probe->display_ == nullptr) return std::unexpected("cannot open display " + display);
  Display* d = probe->display_;
  const int screen = DefaultScreen(d);
  probe->width_ = DisplayWidth(d, screen);
  probe->height_ = DisplayHeight(d, screen);
  XSetWindowAttributes attributes{};
  // Unmanaged, so the window manager neither moves nor decorates it.
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(d, screen);
  // The server delivers just the event kinds selected here; without the two press masks pump()
  // would see no input.
  attributes.event_mask = KeyPressMask | ButtonPressMask | ExposureMask;
  probe->window_ = XCreateWindow(d, RootWindow(d, screen), 0, 0, probe->width_, probe->height_, 0,
                                 CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
  probe->gc_ = XCreateGC(d, probe->window_, 0, nullptr);
  return probe;
}

ScreenProbe::~ScreenProbe() {
  if (display_ == nullptr) return;
  // The context and the window are freed through the connection, so it has to close last.
  if (gc_ != nullptr) XFreeGC(display_, gc_);
  if (window_ != 0) XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

void ScreenProbe::show_pattern(const XvfbMonitor& monitor, int columns, int rows,
                               const std::vector<Rgb>& colours) {
  // Drawing into an unmapped window is lost, so mapping comes before the fills.
  XMapRaised(display_, window_);
  XSync(display_, False);
  // Whole-pixel cells: 1920 across 7 columns gives 274 each, and the last 2 pixels are left
  // unpainted. Both counts must be above zero.
  const int cell_width = monitor.width / columns, cell_height = monitor.height / rows;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      // The colours wrap round when there are fewer than cells: with 3 columns and 4 colours, row
      // 1, column 2 is index 5 and takes colour 1. The list must not be empty.
      const Rgb& colour = colours[(row * columns + column) % colours.size()];
      fill(monitor.x + column * cell_width, monitor.y + row * cell_height, cell_width, cell_height,
           colour);
    }
  }
  raise_and_focus();
}

void ScreenProbe::fill(int x, int y, int width, int height, const Rgb& colour) {
  // Packs the channels as 0xRRGGBB, so {10, 200, 30} becomes 0x0AC81E; pixel() unpacks the same
  // layout. A channel above 255 would spill into its neighbour.
  XSetForeground(display_, gc_,
                 (static_cast<unsigned long>(colour.r) << 16) |
                     (static_cast<unsigned long>(colour.g) << 8) |
                     static_cast<unsigned long>(colour.b));
  XFillRectangle(display_, window_, gc_, x, y, width, height);
  XSync(display_, False);
}

void ScreenProbe::raise_and_focus() {
  XRaiseWindow(display_, window_);
  // X refuses focus to a window that is not viewable, so show_pattern() has to have mapped it.
  XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
  XSync(display_, False);
}

Rgb ScreenProbe::pixel(int x, int y) {
  // Reads the root window, so the result includes whatever covers the probe's own window at that
  // point. The point must lie on the screen.
  XImage* image = XGetImage(display_, RootWindow(display_, DefaultScreen(display_)), x, y, 1, 1,
                            AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  const unsigned long value = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return {static_cast<int>((value >> 16) & 0xff), static_cast<int>((value >> 8) & 0xff),
          static_cast<int>(value & 0xff)};
}

PointerAt ScreenProbe::pointer() {
  Window root = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(display_, RootWindow(display_, DefaultScreen(display_)), &root, &child, &x, &y, &wx,
                &wy, &mask);
  return {x, y};
}

void ScreenProbe::pump() {
  // XPending also flushes requests and does not block, so XNextEvent is called when an event is
  // already waiting.
  while (XPending(display_) > 0) {
    XEvent event{};
    XNextEvent(display_, &event);
    if (event.type == KeyPress) {
      // Index 0 is the symbol without modifiers, so Shift with the A key is recorded as "a".
      const KeySym symbol = XLookupKeysym(&event.xkey, 0);
      const char* name = XKeysymToString(symbol);
      input_.keys.emplace_back(name ? name : "?");
    } else if (event.type == ButtonPress) {
      input_.clicks.push_back({event.xbutton.button, event.xbutton.x_root, event.xbutton.y_root});
    }
  }
}

WindowInput ScreenProbe::take_input() {
  // The round trip brings in the events the server has already sent, so pump() finds them in the
  // queue.
  XSync(display_, False);
  pump();
  return std::exchange(input_, {});
}

void ScreenProbe::move_pointer(int x, int y) {
  XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
  XSync(display_, False);
}

void ScreenProbe::click(unsigned button) {
  XTestFakeButtonEvent(display_, button, True, CurrentTime);
  // Sends the press now; left in the output buffer, it would reach the server together with the
  // release and the button would not be held for the 30 ms.
  XSync(display_, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  XTestFakeButtonEvent(display_, button, False, CurrentTime);
  XSync(display_, False);
}

void ScreenProbe::press_key(const std::string& keysym_name) {
  // Takes X keysym names such as "Return". A keycode carries no modifier, so a name that needs
  // Shift presses the bare key.
  const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysym_name.c_str()));
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XSync(display_, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  XSync(display_, False);
}

}  // namespace pellox::test
