/*
 * Maps a page key code to what the host should press, either a named key or a character. An exact
 * match in a fixed table is tried first, then the patterns for letters, digits and function keys;
 * a code that fits neither gives none. Characters are the unshifted ones, since Shift has codes of
 * its own and is pressed separately. No state is kept between calls.
 */
#include "app/input_key_table.h"

#include <array>
#include <utility>

namespace pellox {
namespace {

// The type of the second value selects the variant's alternative: a VirtualKey is a named key,
// while the U prefix makes a literal a char32_t and so a character. The code views point at string
// literals, which outlive the table.
struct NamedCode {
  std::string_view code;
  KeyPress key;
};

// Keypad operators press the keypad keys themselves: the character would
// pick a key whose unshifted symbol may differ ("+" is Shift+= on a US
// layout).
const std::array kNamedCodes = {
    NamedCode{"Enter", VirtualKey::Return},
    NamedCode{"NumpadEnter", VirtualKey::Return},
    NamedCode{"Space", VirtualKey::Space},
    NamedCode{"Tab", VirtualKey::Tab},
    NamedCode{"Backspace", VirtualKey::Backspace},
    NamedCode{"Escape", VirtualKey::Escape},
    NamedCode{"Delete", VirtualKey::Delete},
    NamedCode{"Insert", VirtualKey::Insert},
    NamedCode{"Home", VirtualKey::Home},
    NamedCode{"End", VirtualKey::End},
    NamedCode{"PageUp", VirtualKey::PageUp},
    NamedCode{"PageDown", VirtualKey::PageDown},
    NamedCode{"ArrowUp", VirtualKey::Up},
    NamedCode{"ArrowDown", VirtualKey::Down},
    NamedCode{"ArrowLeft", VirtualKey::Left},
    NamedCode{"ArrowRight", VirtualKey::Right},
    NamedCode{"ShiftLeft", VirtualKey::Shift},
    NamedCode{"ShiftRight", VirtualKey::Shift},
    NamedCode{"ControlLeft", VirtualKey::Control},
    NamedCode{"ControlRight", VirtualKey::Control},
    NamedCode{"AltLeft", VirtualKey::Alt},
    NamedCode{"AltRight", VirtualKey::Alt},
    NamedCode{"MetaLeft", VirtualKey::LeftMeta},
    NamedCode{"MetaRight", VirtualKey::LeftMeta},
    NamedCode{"CapsLock", VirtualKey::CapsLock},
    NamedCode{"NumLock", VirtualKey::NumLock},
    NamedCode{"ScrollLock", VirtualKey::ScrollLock},
    NamedCode{"PrintScreen", VirtualKey::PrintScreen},
    NamedCode{"Pause", VirtualKey::Pause},
    NamedCode{"ContextMenu", VirtualKey::Menu},
    NamedCode{"IntlBackslash", VirtualKey::IsoBackslash},
    NamedCode{"Backquote", U'`'},
    NamedCode{"Minus", U'-'},
    NamedCode{"Equal", U'='},
    NamedCode{"Quote", U'\''},
    NamedCode{"Comma", U','},
    NamedCode{"Period", U'.'},
    NamedCode{"Slash", U'/'},
    NamedCode{"Semicolon", U';'},
    NamedCode{"Backslash", U'\\'},
    NamedCode{"BracketLeft", U'['},
    NamedCode{"BracketRight", U']'},
    NamedCode{"NumpadAdd", VirtualKey::KeypadAdd},
    NamedCode{"NumpadSubtract", VirtualKey::KeypadSubtract},
    NamedCode{"NumpadMultiply", VirtualKey::KeypadMultiply},
    NamedCode{"NumpadDivide", VirtualKey::KeypadDivide},
    NamedCode{"NumpadDecimal", VirtualKey::KeypadDecimal},
};

// "Key" + one letter, "Digit" / "Numpad" + one digit, "F" + 1..24.
std::optional<KeyPress> numbered_code(std::string_view code) {
  // A code equal to the prefix gives an empty tail rather than none, so the callers below check
  // the size before reading a character.
  const auto tail_after = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (!code.starts_with(prefix)) return std::nullopt;
    return code.substr(prefix.size());
  };
  // "KeyA" gives 'A' - 'A' + 'a', that is 'a'. The cast matters because the arithmetic yields an
  // int, which is neither alternative of KeyPress.
  if (const auto letter = tail_after("Key"); letter && letter->size() == 1) {
    const char c = (*letter)[0];
    if (c >= 'A' && c <= 'Z') return static_cast<char32_t>(c - 'A' + 'a');
  }
  // "Digit7" and "Numpad7" both give the character '7'. Longer keypad names such as "NumpadAdd"
  // fail the one-character check here and are served by the table.
  for (const std::string_view prefix : {"Digit", "Numpad"}) {
    if (const auto digit = tail_after(prefix); digit && digit->size() == 1) {
      const char c = (*digit)[0];
      if (c >= '0' && c <= '9') return static_cast<char32_t>(c);
    }
  }
  // Two characters at most keep the value below 100, so a long run of digits cannot overflow it.
  if (const auto number = tail_after("F"); number && !number->empty() && number->size() <= 2) {
    int value = 0;
    for (const char c : *number) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    // "F12" gives 12 and so F1 + 11, which relies on F1 to F24 being consecutive in VirtualKey.
    // "F0", "F05" and "F25" are refused.
    if ((*number)[0] != '0' && value >= 1 && value <= 24) {
      return static_cast<VirtualKey>(std::to_underlying(VirtualKey::F1) + value - 1);
    }
  }
  return std::nullopt;
}

}  // namespace

// The match is exact and case-sensitive: "enter" finds nothing. The linear scan runs before the
// patterns, so a table row would win over a pattern for the same code.
std::optional<KeyPress> key_for_code(std::string_view code) {
  for (const NamedCode& named : kNamedCodes) {
    if (named.code == code) return named.key;
  }
  // Any other code presses nothing: typing some letter of its name would put
  // a key the user never pressed on the host.
  return numbered_code(code);
}

}  // namespace pellox
