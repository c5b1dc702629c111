/*
 * Runs tables of byte strings through the UTF-8 check and the white space trimmer. The inputs are
 * written as hex escapes, so the bytes under test don't depend on the source file's encoding.
 */
#include "platform/utf8_text.h"

#include <gtest/gtest.h>

namespace pellox {
namespace {

struct Utf8Case {
  const char* name;
  // Built from a literal, so it would end at the first zero byte.
  std::string bytes;
  bool valid;
};

TEST(Utf8Text, TellsWellFormedFromIllFormedUtf8) {
  // The upper bound is tested from both sides: F4 8F BF BF decodes to U+10FFFF, while F4 90 80 80
  // would give 0x110000, one too many. ED A0 80 would give U+D800, a surrogate.
  const Utf8Case cases[] = {
      {"empty", "", true},
      {"ascii", "Pellox 123", true},
      {"two, three and four byte forms", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"lone continuation byte", "\x80", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three byte form", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"truncated at the end", "ab\xE2\x82", false},
      {"latin-1 byte", "caf\xE9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.name;
}

struct TrimCase {
  const char* name;
  std::string text;
  std::string trimmed;
};

TEST(Utf8Text, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  // Trimming has to go by whole code points: E2 80 A8 is removed as a line separator, yet E2 80
  // 8B, with the same first two bytes, stays.
  const TrimCase cases[] = {
      {"nothing to trim", "abc", "abc"},
      {"ascii blanks and line ends", " \t123456\r\n", "123456"},
      {"inner blanks stay", "  a b  ", "a b"},
      {"only blanks", " \n\t ", ""},
      {"no-break space and ideographic space", "\xC2\xA0name\xE3\x80\x80", "name"},
      {"line separator and narrow no-break space", "\xE2\x80\xA8x\xE2\x80\xAF", "x"},
      {"next line U+0085", "\xC2\x85x", "x"},
      {"zero width space is not white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
      {"undecodable bytes are kept", " \xFF ", "\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.name;
}

}  // namespace
}  // namespace pellox
