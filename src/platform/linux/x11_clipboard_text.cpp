/*
 * Converts clipboard text between Latin-1 and UTF-8; both functions are stateless and build a new
 * string.
 */
#include "platform/linux/x11_clipboard_text.h"

#include <cstdint>

namespace pellox {

std::string latin1_to_utf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (const char c : latin1) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      // Latin-1 bytes equal their code points, so two bytes always suffice: 0xE9 becomes 0xC3
      // 0xA9.
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

std::string utf8_to_latin1(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<std::uint8_t>(utf8[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
    } else if (lead < 0xE0 && i + 1 < utf8.size()) {
      const std::uint32_t code =
          ((lead & 0x1Fu) << 6) | (static_cast<std::uint8_t>(utf8[i + 1]) & 0x3Fu);
      out.push_back(code <= 0xFF ? static_cast<char>(code) : '?');
      i += 2;
    } else {
      // Three- and four-byte sequences encode U+0800 and up, beyond Latin-1, so each whole
      // sequence yields one '?'.
      out.push_back('?');
      i += lead < 0xF0 ? 3 : 4;
    }
  }
  return out;
}

}  // namespace pellox
