#pragma once

// Replays pointer and keyboard input on the local desktop. Input injection
// creates one instance on first use and keeps it for the process; calls come
// from any thread but never two at once (the caller holds a lock around the
// instance). Each call sends its event at once. Failures are reported but a
// caller may ignore them: a key the layout lacks simply does nothing.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace pellox {

enum class PointerButton { Left, Middle, Right };

// Named keys, numbered as Windows virtual-key codes: the numbers the rest of
// the program speaks; each backend maps them to its own keys.
enum class VirtualKey : std::uint8_t {
  Backspace = 0x08,
  Tab = 0x09,
  Return = 0x0D,
  Shift = 0x10,
  Control = 0x11,
  Alt = 0x12,
  Pause = 0x13,
  CapsLock = 0x14,
  Escape = 0x1B,
  Space = 0x20,
  PageUp = 0x21,
  PageDown = 0x22,
  End = 0x23,
  Home = 0x24,
  Left = 0x25,
  Up = 0x26,
  Right = 0x27,
  Down = 0x28,
  PrintScreen = 0x2C,
  Insert = 0x2D,
  Delete = 0x2E,
  LeftMeta = 0x5B,
  Menu = 0x5D,
  KeypadMultiply = 0x6A,
  KeypadAdd = 0x6B,
  KeypadSubtract = 0x6D,
  KeypadDecimal = 0x6E,
  KeypadDivide = 0x6F,
  F1 = 0x70,
  F2 = 0x71,
  F3 = 0x72,
  F4 = 0x73,
  F5 = 0x74,
  F6 = 0x75,
  F7 = 0x76,
  F8 = 0x77,
  F9 = 0x78,
  F10 = 0x79,
  F11 = 0x7A,
  F12 = 0x7B,
  F13 = 0x7C,
  F14 = 0x7D,
  F15 = 0x7E,
  F16 = 0x7F,
  F17 = 0x80,
  F18 = 0x81,
  F19 = 0x82,
  F20 = 0x83,
  F21 = 0x84,
  F22 = 0x85,
  F23 = 0x86,
  F24 = 0x87,
  NumLock = 0x90,
  ScrollLock = 0x91,
  // The key beside the left Shift on ISO keyboards.
  IsoBackslash = 0xE2,
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  // Absolute desktop position; positions off the screen go to its edge.
  virtual std::expected<void, std::string> move_pointer(std::int32_t x, std::int32_t y) = 0;
  virtual std::expected<void, std::string> button(PointerButton button, bool pressed) = 0;
  // One vertical wheel event; 120 is one notch, positive turns the wheel
  // away from the user (scrolls up).
  virtual std::expected<void, std::string> wheel(std::int32_t amount) = 0;
  virtual std::expected<void, std::string> key(VirtualKey key, bool pressed) = 0;
  // The key that types `character` on the current layout, pressed or
  // released without adding the modifiers the layout may need for it.
  virtual std::expected<void, std::string> character(char32_t character, bool pressed) = 0;
};

std::expected<std::unique_ptr<InputDevice>, std::string> make_input_device();

}  // namespace pellox
