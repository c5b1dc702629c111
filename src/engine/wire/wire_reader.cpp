/*
 * Decodes values from a borrowed buffer through one cursor, pos_, which each successful read moves
 * past its value. The fixed-width reads check remaining() before they index, so running out of
 * input leaves the cursor where it was. The other reads build on them and pass their errors on;
 * when one rejects a value after its prefix was read, the cursor stays past that prefix, so
 * decoding cannot simply resume there.
 */
#include "engine/wire/wire_reader.h"

#include <bit>
#include <string>

namespace pellox::wire {

namespace {

// Bytes of the UTF-8 sequence a leading byte starts; 0 for a byte that never leads.
int utf8_width(std::uint8_t first) {
  if (first < 0x80) return 1;
  // 0x80 to 0xBF only continue a sequence; 0xC0 and 0xC1 could only start overlong forms of ASCII.
  if (first < 0xC2) return 0;
  if (first < 0xE0) return 2;
  if (first < 0xF0) return 3;
  if (first < 0xF5) return 4;
  return 0;
}

bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// The second byte's range depends on the first, which rules out overlong
// forms, surrogates and code points past U+10FFFF.
bool valid_second(std::uint8_t first, std::uint8_t second) {
  switch (first) {
    // 0xE0 0x9F 0xBF would spell U+07FF, which fits in two bytes.
    case 0xE0:
      return second >= 0xA0 && second <= 0xBF;
    // 0xED 0xA0 0x80 would spell U+D800, the first surrogate.
    case 0xED:
      return second >= 0x80 && second <= 0x9F;
    case 0xF0:
      return second >= 0x90 && second <= 0xBF;
    // 0xF4 0x90 0x80 0x80 would spell U+110000, one past the last code point.
    case 0xF4:
      return second >= 0x80 && second <= 0x8F;
    default:
      return is_continuation(second);
  }
}

}  // namespace

std::string describe_invalid_utf8(std::span<const std::uint8_t> v) {
  const std::size_t len = v.size();
  std::size_t i = 0;
  while (i < len) {
    const std::size_t start = i;
    const std::uint8_t first = v[i];
    const int width = utf8_width(first);
    auto bad = [&](int error_len) {
      return "invalid utf-8 sequence of " + std::to_string(error_len) + " bytes from index " +
             std::to_string(start);
    };
    auto incomplete = [&] {
      return "incomplete utf-8 byte sequence from index " + std::to_string(start);
    };
    if (width == 1) {
      ++i;
      continue;
    }
    if (width == 0) return bad(1);
    if (i + 1 >= len) return incomplete();
    if (width == 2) {
      if (!is_continuation(v[i + 1])) return bad(1);
    } else {
      // Checked before the third byte is looked for, so 0xE0 0x80 at the end of the input is
      // invalid, not incomplete.
      if (!valid_second(first, v[i + 1])) return bad(1);
      for (int k = 2; k < width; ++k) {
        if (i + k >= len) return incomplete();
        // The length counts the bytes that were still good: 0xE2 0x82 0x41 fails at k = 2 and
        // reports 2 bytes from index 0, while 0xE2 0x82 alone is incomplete.
        if (!is_continuation(v[i + k])) return bad(k);
      }
    }
    i += width;
  }
  return {};
}

std::expected<std::uint8_t, std::string> Reader::u8() {
  if (remaining() < 1) return std::unexpected(kUnexpectedEof);
  return bytes_[pos_++];
}

std::expected<bool, std::string> Reader::boolean() {
  auto b = u8();
  if (!b) return std::unexpected(b.error());
  if (*b > 1) {
    return std::unexpected("invalid u8 while decoding bool, expected 0 or 1, found " +
                           std::to_string(*b));
  }
  return *b == 1;
}

std::expected<std::uint32_t, std::string> Reader::u32() {
  if (remaining() < 4) return std::unexpected(kUnexpectedEof);
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(bytes_[pos_ + i]) << (8 * i);
  pos_ += 4;
  return v;
}

std::expected<std::int32_t, std::string> Reader::i32() {
  auto v = u32();
  if (!v) return std::unexpected(v.error());
  return static_cast<std::int32_t>(*v);
}

std::expected<std::uint64_t, std::string> Reader::u64() {
  if (remaining() < 8) return std::unexpected(kUnexpectedEof);
  std::uint64_t v = 0;
  // The cast must come before the shift: a byte promotes only to int, too narrow for the shifts of
  // 32 to 56 bits.
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(bytes_[pos_ + i]) << (8 * i);
  pos_ += 8;
  return v;
}

std::expected<float, std::string> Reader::f32() {
  auto v = u32();
  if (!v) return std::unexpected(v.error());
  return std::bit_cast<float>(*v);
}

std::expected<std::vector<std::uint8_t>, std::string> Reader::bytes() {
  auto view = byte_view();
  if (!view) return std::unexpected(view.error());
  return std::vector<std::uint8_t>(view->begin(), view->end());
}

std::expected<std::span<const std::uint8_t>, std::string> Reader::byte_view() {
  auto count = u64();
  if (!count) return std::unexpected(count.error());
  // Elements are read one by one, so a count past the end fails as the input
  // runs out; taking what is there in one go gives the same result.
  if (*count > remaining()) return std::unexpected(kUnexpectedEof);
  // The check above bounds the count by a size_t, so this narrowing loses nothing.
  const auto n = static_cast<std::size_t>(*count);
  const auto view = bytes_.subspan(pos_, n);
  pos_ += n;
  return view;
}

std::expected<std::string, std::string> Reader::string() {
  auto count = u64();
  if (!count) return std::unexpected(count.error());
  if (*count > remaining()) return std::unexpected("io error: ");
  const auto n = static_cast<std::size_t>(*count);
  const auto body = bytes_.subspan(pos_, n);
  // Validated before the cursor moves, so a rejected body leaves it just after the count.
  if (auto why = describe_invalid_utf8(body); !why.empty()) {
    return std::unexpected("string is not valid utf8: " + why);
  }
  pos_ += n;
  return std::string(body.begin(), body.end());
}

std::expected<std::uint32_t, std::string> Reader::variant(std::uint32_t count) {
  auto index = u32();
  if (!index) return std::unexpected(index.error());
  if (*index >= count) {
    return std::unexpected("invalid value: integer `" + std::to_string(*index) +
                           "`, expected variant index 0 <= i < " + std::to_string(count));
  }
  return *index;
}

}  // namespace pellox::wire
