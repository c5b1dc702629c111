/*
 * Checks, through tables of inputs and expected results, how an offered name becomes a single file
 * name and how a number is put into it. Both operations must stay within kMaxFileNameBytes and
 * shorten the stem before the extension.
 */
#include "engine/file_transfer/received_file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace pellox {
namespace {

// The input is a std::string rather than a C string, so that a case can hold a NUL byte.
struct NameCase {
  std::string offered;
  std::string expected;
};

TEST(CleanReceivedFileName, KeepsOneHarmlessComponent) {
  // With ".pdf" this makes 300 bytes, so the stem is cut to 251 to leave room for the 4 of the
  // extension.
  const std::string long_stem(296, 'a');
  std::string two_byte_stem;
  // Each character takes 2 bytes, so a cut at 251 would split one; the stem stops at 250.
  for (int i = 0; i < 150; ++i) two_byte_stem += "\xC3\xA9";  // é, 300 bytes
  // The last path component is picked before characters are removed, and the dot names are checked
  // afterwards: ".:." becomes ".." and only then "file". An extension too long to keep is cut like
  // any other text, as in the "x." case.
  const NameCase cases[] = {
      {"docs\\report.pdf", "report.pdf"},
      {"docs/sub/report.pdf", "report.pdf"},
      {"C:\\Users\\me\\notes", "notes"},
      {"dir/", "dir"},
      {"x<y>?.txt", "xy.txt"},
      {"a\"b*c|d.txt", "abcd.txt"},
      {":*?<>|\"", "file"},
      {"   ", "file"},
      {"", "file"},
      {"/", "file"},
      {"docs/.", "file"},
      {"docs/..", "file"},
      {".:.", "file"},
      {":.", "file"},
      {std::string("a\0b.txt", 7), "ab.txt"},
      {std::string("\0", 1), "file"},
      {" spaced name ", " spaced name "},
      {"tab\there", "tab\there"},
      {".profile", ".profile"},
      {"archive.tar.gz", "archive.tar.gz"},
      {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
      {"bad\xFF.txt", "file"},
      {long_stem + ".pdf", std::string(251, 'a') + ".pdf"},
      {two_byte_stem + ".txt", two_byte_stem.substr(0, 250) + ".txt"},
      {std::string(300, 'b'), std::string(255, 'b')},
      {"x." + std::string(300, 'e'), ("x." + std::string(300, 'e')).substr(0, 255)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_received_file_name(c.offered), c.expected) << "offered: " << c.offered;
    EXPECT_LE(clean_received_file_name(c.offered).size(), kMaxFileNameBytes);
  }
}

TEST(StripForbiddenFileNameChars, RemovesOnlyTheNineAndNul) {
  // The explicit length of 13 is needed to get past the NUL in the middle. Other control
  // characters, here 0x01, stay.
  EXPECT_EQ(strip_forbidden_file_name_chars(std::string("\"*/:<>?\\|\0ok\x01", 13)), "ok\x01");
}

TEST(NumberedFileName, NumbersBeforeTheLastExtension) {
  // A leading dot does not start an extension, so ".profile" is numbered at its end, while a
  // trailing dot counts as an empty extension.
  const NameCase cases[] = {
      {"report.pdf", "report (2).pdf"}, {"notes", "notes (2)"},
      {".profile", ".profile (2)"},     {"archive.tar.gz", "archive.tar (2).gz"},
      {"trailing.", "trailing (2)."},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_file_name(c.offered, 2), c.expected);
  // Number 0 stands for the plain name.
  EXPECT_EQ(numbered_file_name("report.pdf", 0), "report.pdf");
}

TEST(NumberedFileName, ShortensTheStemToStayWithinTheLimit) {
  const std::string name = std::string(251, 'a') + ".pdf";
  const std::string numbered = numbered_file_name(name, 12);
  // " (12)" takes 5 bytes, so the stem shrinks from 251 to 246, and 246 + 5 + 4 is 255 again.
  EXPECT_EQ(numbered, std::string(246, 'a') + " (12).pdf");
  EXPECT_EQ(numbered.size(), kMaxFileNameBytes);
}

}  // namespace
}  // namespace pellox
