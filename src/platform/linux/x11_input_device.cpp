/*
 * Turns pointer, button, wheel and key requests into fake events sent through the XTEST extension,
 * over one X connection that the device owns. The factory opens the connection and hands out a
 * device only if the server has XTEST. Each method that sends events checks the connection, clears
 * the recorded error, sends, then returns what sync reports, so other requests must stay out of
 * that stretch. Keys arrive as virtual keys or characters, become a keysym and then a keycode, and
 * all end in press_keycode.
 */
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/input_device.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_keysyms.h"

namespace pellox {
namespace {

constexpr int kWheelNotch = 120;
// A wheel event never turns into more clicks than this.
constexpr std::int64_t kMaxWheelClicks = 100;
// The core protocol has no wheel event: a wheel step is a click of button 4 (up) or 5 (down).
constexpr unsigned kWheelUpButton = 4;
constexpr unsigned kWheelDownButton = 5;

unsigned x_button(PointerButton button) {
  switch (button) {
    case PointerButton::Left:
      return 1;
    case PointerButton::Middle:
      return 2;
    case PointerButton::Right:
      return 3;
  }
  // Reached only by a value that no case names, which then acts as the left button.
  return 1;
}

class X11InputDevice final : public InputDevice {
 public:
  explicit X11InputDevice(std::unique_ptr<X11Display> display) : display_(std::move(display)) {}

  std::expected<void, std::string> move_pointer(std::int32_t x, std::int32_t y) override {
    if (auto alive = display_->check_alive(); !alive) return alive;
    Window root = None;
    int root_x = 0;
    int root_y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    // The screen can be resized at any time, so its size is read per move.
    if (!XGetGeometry(display_->get(), display_->root(), &root, &root_x, &root_y, &width, &height,
                      &border, &depth)) {
      // A lost connection also makes the call above fail, so it is checked again to report that
      // cause first.
      if (auto alive = display_->check_alive(); !alive) return alive;
      return std::unexpected("reading the screen size failed");
    }
    // X coordinates are 16-bit on the wire; the screen is smaller than that.
    const int clamped_x = std::clamp<std::int64_t>(x, 0, std::max<std::int64_t>(width, 1) - 1);
    // A height of 1080 allows 0 to 1079, so -5 becomes 0 and 5000 becomes 1079. Raising the size
    // to at least 1 keeps the upper bound from dropping below the lower one, which std::clamp does
    // not allow.
    const int clamped_y = std::clamp<std::int64_t>(y, 0, std::max<std::int64_t>(height, 1) - 1);
    display_->clear_error();
    XTestFakeMotionEvent(display_->get(), DefaultScreen(display_->get()), clamped_x, clamped_y,
                         CurrentTime);
    return display_->sync("moving the pointer");
  }

  std::expected<void, std::string> button(PointerButton button, bool pressed) override {
    if (auto alive = display_->check_alive(); !alive) return alive;
    display_->clear_error();
    XTestFakeButtonEvent(display_->get(), x_button(button), pressed ? True : False, CurrentTime);
    return display_->sync("pressing a button");
  }

  std::expected<void, std::string> wheel(std::int32_t amount) override {
    if (auto alive = display_->check_alive(); !alive) return alive;
    if (amount == 0) return {};
    // A part of a notch still scrolls once: X has no finer wheel steps.
    const std::int64_t magnitude = amount < 0 ? -std::int64_t{amount} : std::int64_t{amount};
    // Rounds up: 1 and 120 give one click, 121 gives two, and anything above 12000 stays at 100.
    // The 64-bit magnitude lets even the lowest 32-bit amount be negated.
    const std::int64_t clicks =
        std::min<std::int64_t>((magnitude + kWheelNotch - 1) / kWheelNotch, kMaxWheelClicks);
    const unsigned wheel_button = amount > 0 ? kWheelUpButton : kWheelDownButton;
    display_->clear_error();
    // A click is a press with its release; one sync after the loop covers them all.
    for (std::int64_t i = 0; i < clicks; ++i) {
      XTestFakeButtonEvent(display_->get(), wheel_button, True, CurrentTime);
      XTestFakeButtonEvent(display_->get(), wheel_button, False, CurrentTime);
    }
    return display_->sync("turning the wheel");
  }

  std::expected<void, std::string> key(VirtualKey key, bool pressed) override {
    if (key == VirtualKey::IsoBackslash) return press_keycode(iso_key_code(), pressed);
    return press_keysym(virtual_key_keysym(key), pressed);
  }

  std::expected<void, std::string> character(char32_t character, bool pressed) override {
    return press_keysym(character_keysym(character), pressed);
  }

 private:
  // A missing keysym and one that no key carries both become keycode 0, which press_keycode turns
  // into an error. A keycode names a key, not a shift level: where "a" and "A" share a key, both
  // give the same code, and no Shift is sent here.
  std::expected<void, std::string> press_keysym(KeySym keysym, bool pressed) {
    if (auto alive = display_->check_alive(); !alive) return alive;
    return press_keycode(keysym == NoSymbol ? 0 : XKeysymToKeycode(display_->get(), keysym),
                         pressed);
  }

  // The ISO key between the left Shift and Z, by its XKB name "LSGT".
  KeyCode iso_key_code() {
    // Asking for no map parts still yields a description with the keycode range, which the names
    // are then loaded into.
    XkbDescPtr keyboard = XkbGetMap(display_->get(), 0, XkbUseCoreKbd);
    if (keyboard == nullptr) return 0;
    KeyCode found = 0;
    if (XkbGetNames(display_->get(), XkbKeyNamesMask, keyboard) == Success &&
        keyboard->names != nullptr && keyboard->names->keys != nullptr) {
      // The names are indexed by keycode. An int counter can pass a maximum of 255, where a
      // KeyCode would wrap to 0.
      for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
        // Key names are four bytes with no terminator when full, so the comparison must be
        // bounded.
        if (std::strncmp(keyboard->names->keys[code].name, "LSGT", XkbKeyNameLength) == 0) {
          found = static_cast<KeyCode>(code);
          break;
        }
      }
    }
    // True frees the whole description, names included, whether or not the key was found.
    XkbFreeKeyboard(keyboard, 0, True);
    return found;
  }

  std::expected<void, std::string> press_keycode(KeyCode code, bool pressed) {
    if (auto alive = display_->check_alive(); !alive) return alive;
    // X keycodes start at 8, so 0 is free to mean that no key was found.
    if (code == 0) return std::unexpected("the keyboard layout has no key for this");
    display_->clear_error();
    XTestFakeKeyEvent(display_->get(), code, pressed ? True : False, CurrentTime);
    return display_->sync("pressing a key");
  }

  std::unique_ptr<X11Display> display_;
};

}  // namespace

std::expected<std::unique_ptr<InputDevice>, std::string> make_input_device() {
  auto display = X11Display::open();
  if (!display) return std::unexpected(display.error());
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension((*display)->get(), &event_base, &error_base, &major, &minor)) {
    // The opened display is still held by the local result here, so it is destroyed on this
    // return.
    return std::unexpected("the X server has no XTEST extension");
  }
  return std::make_unique<X11InputDevice>(std::move(*display));
}

}  // namespace pellox
