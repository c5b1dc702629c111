/*
 * Translates virtual keys and characters into X keysyms, using only fixed tables and arithmetic,
 * with no connection to a server. Whether the current layout has a key for the result is settled
 * later, when the input device looks up the keycode. NoSymbol means there is no keysym to look up,
 * and the input device reports that as an error.
 */
#include "platform/linux/x11_keysyms.h"

#include <X11/keysym.h>

namespace pellox {

// Modifiers that exist on both sides of the keyboard map to the left one. The switch has no
// default, so a compiler that checks enum switches can point out a key added without a case.
KeySym virtual_key_keysym(VirtualKey key) {
  switch (key) {
    case VirtualKey::Backspace:
      return XK_BackSpace;
    case VirtualKey::Tab:
      return XK_Tab;
    case VirtualKey::Return:
      return XK_Return;
    case VirtualKey::Shift:
      return XK_Shift_L;
    case VirtualKey::Control:
      return XK_Control_L;
    case VirtualKey::Alt:
      return XK_Alt_L;
    case VirtualKey::Pause:
      return XK_Pause;
    case VirtualKey::CapsLock:
      return XK_Caps_Lock;
    case VirtualKey::Escape:
      return XK_Escape;
    case VirtualKey::Space:
      return XK_space;
    // Prior and Next are X's names for Page Up and Page Down.
    case VirtualKey::PageUp:
      return XK_Prior;
    case VirtualKey::PageDown:
      return XK_Next;
    case VirtualKey::End:
      return XK_End;
    case VirtualKey::Home:
      return XK_Home;
    case VirtualKey::Left:
      return XK_Left;
    case VirtualKey::Up:
      return XK_Up;
    case VirtualKey::Right:
      return XK_Right;
    case VirtualKey::Down:
      return XK_Down;
    case VirtualKey::PrintScreen:
      return XK_Print;
    case VirtualKey::Insert:
      return XK_Insert;
    case VirtualKey::Delete:
      return XK_Delete;
    case VirtualKey::LeftMeta:
      return XK_Super_L;
    case VirtualKey::Menu:
      return XK_Menu;
    // The keypad has keysyms of its own: XK_KP_Add leads to the keypad key, while XK_plus would
    // lead to the key that types "+" in the main block.
    case VirtualKey::KeypadMultiply:
      return XK_KP_Multiply;
    case VirtualKey::KeypadAdd:
      return XK_KP_Add;
    case VirtualKey::KeypadSubtract:
      return XK_KP_Subtract;
    case VirtualKey::KeypadDecimal:
      return XK_KP_Decimal;
    case VirtualKey::KeypadDivide:
      return XK_KP_Divide;
    case VirtualKey::F1:
      return XK_F1;
    case VirtualKey::F2:
      return XK_F2;
    case VirtualKey::F3:
      return XK_F3;
    case VirtualKey::F4:
      return XK_F4;
    case VirtualKey::F5:
      return XK_F5;
    case VirtualKey::F6:
      return XK_F6;
    case VirtualKey::F7:
      return XK_F7;
    case VirtualKey::F8:
      return XK_F8;
    case VirtualKey::F9:
      return XK_F9;
    case VirtualKey::F10:
      return XK_F10;
    case VirtualKey::F11:
      return XK_F11;
    case VirtualKey::F12:
      return XK_F12;
    case VirtualKey::F13:
      return XK_F13;
    case VirtualKey::F14:
      return XK_F14;
    case VirtualKey::F15:
      return XK_F15;
    case VirtualKey::F16:
      return XK_F16;
    case VirtualKey::F17:
      return XK_F17;
    case VirtualKey::F18:
      return XK_F18;
    case VirtualKey::F19:
      return XK_F19;
    case VirtualKey::F20:
      return XK_F20;
    case VirtualKey::F21:
      return XK_F21;
    case VirtualKey::F22:
      return XK_F22;
    case VirtualKey::F23:
      return XK_F23;
    case VirtualKey::F24:
      return XK_F24;
    case VirtualKey::NumLock:
      return XK_Num_Lock;
    case VirtualKey::ScrollLock:
      return XK_Scroll_Lock;
    case VirtualKey::IsoBackslash:
      // Found by its key name instead: its symbol ("<" on most layouts) is
      // also a shifted symbol of another key.
      return NoSymbol;
  }
  // Catches values that are not named in the enum.
  return NoSymbol;
}

// Works on a single code point and knows nothing of layouts or modifiers.
KeySym character_keysym(char32_t character) {
  // Latin-1 keysyms equal their code points; the rest of Unicode has keysyms
  // at 0x01000000 + code point.
  if ((character >= 0x20 && character <= 0x7E) || (character >= 0xA0 && character <= 0xFF)) {
    // U+00E9 gives keysym 0xE9, for example.
    return static_cast<KeySym>(character);
  }
  // U+4E2D gives 0x01004E2D. The upper bound is the last Unicode code point.
  if (character > 0xFF && character <= 0x10FFFF) return 0x01000000 + static_cast<KeySym>(character);
  // Left over are the control characters, 0x00 to 0x1F and 0x7F to 0x9F, and values past Unicode.
  // A line feed therefore gives no key here; Return is reached as a virtual key.
  return NoSymbol;
}

}  // namespace pellox
