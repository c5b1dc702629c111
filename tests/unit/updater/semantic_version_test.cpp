/*
 * Checks the parser and the ordering of semantic versions. Parsing is tested by a table of
 * accepted and refused texts and by one version taken apart into its fields. Ordering is tested by
 * parsing two texts through a small helper and passing both results to compare_precedence, so the
 * ordering tests rely on the parser being right.
 */
#include "app/updater/semantic_version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellox {
namespace {

struct ParseCase {
  const char* text;
  bool valid;
};

TEST(SemanticVersionTest, ParsesExactlyTheSemverGrammar) {
  // Numbers must fit 64 unsigned bits: 18446744073709551615 passes and one more is refused instead
  // of wrapping. A leading zero is refused in the three numbers and in a numeric pre-release part
  // (1.2.3-01), but is fine in build metadata (alpha+001).
  const ParseCase cases[] = {
      {"0.1.9", true},
      {"0.0.0", true},
      {"10.20.30", true},
      {"1.0.0-alpha", true},
      {"1.0.0-alpha.1", true},
      {"1.0.0-0.3.7", true},
      {"1.0.0-x.7.z.92", true},
      {"1.0.0-x-y-z.--", true},
      {"1.0.0-alpha+001", true},
      {"1.0.0+20130313144700", true},
      {"1.0.0-beta+exp.sha.5114f85", true},
      {"1.0.0+21AF26D3----117B344092BD", true},
      {"18446744073709551615.0.0", true},
      {"", false},
      {"1", false},
      {"1.2", false},
      {"1.2.3.4", false},
      {"v1.2.3", false},
      {" 1.2.3", false},
      {"1.2.3 ", false},
      {"01.2.3", false},
      {"1.02.3", false},
      {"1.2.03", false},
      {"1.2.3-01", false},
      {"1.2.3-", false},
      {"1.2.3+", false},
      {"1.2.3-alpha..1", false},
      {"1.2.3-alpha.", false},
      {"1.2.3-alpha_1", false},
      {"1.2.3+build+again", false},
      {"1..3", false},
      {"-1.2.3", false},
      {"1.2.-3", false},
      {"18446744073709551616.0.0", false},
      {"1.2.3\n", false},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(parse_semantic_version(c.text).has_value(), c.valid) << '"' << c.text << '"';
  }
}

TEST(SemanticVersionTest, KeepsTheNumbersAndIdentifiers) {
  const auto version = parse_semantic_version("3.14.159-rc.2+linux.x86");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->major, 3u);
  EXPECT_EQ(version->minor, 14u);
  EXPECT_EQ(version->patch, 159u);
  EXPECT_EQ(version->pre_release, (std::vector<std::string>{"rc", "2"}));
  // Unlike the pre-release, the build metadata stays one string, dots included and without its
  // plus sign.
  EXPECT_EQ(version->build, "linux.x86");
}

// Parses a version that is expected to be valid. It uses EXPECT because ASSERT cannot be used in a
// function that returns a value; a bad text marks the test failed and yields a default version.
SemanticVersion v(const char* text) {
  auto version = parse_semantic_version(text);
  EXPECT_TRUE(version) << text;
  return version.value_or(SemanticVersion{});
}

TEST(SemanticVersionTest, OrdersByPrecedenceWithPreReleasesBeforeTheirRelease) {
  // Each is lower than the next.
  const char* ascending[] = {
      "0.1.8",
      "0.1.9-alpha",
      "0.1.9-alpha.1",
      "0.1.9-alpha.beta",
      "0.1.9-beta",
      "0.1.9-beta.2",
      "0.1.9-beta.11",
      "0.1.9-rc.1",
      "0.1.9",
      "0.1.10-0",
      "0.1.10-0.0",
      "0.1.10-1",
      "0.1.10-10",
      "0.1.10-A",
      "0.1.10-a",
      "0.1.10",
      "0.2.0",
      "0.10.0",
      "1.0.0",
      "2.0.0",
      "18446744073709551615.0.0",
  };
  for (std::size_t i = 0; i < std::size(ascending); ++i) {
    for (std::size_t j = 0; j < std::size(ascending); ++j) {
      // Comparing the indexes gives the expected result for each pair in both directions, and
      // equality when i is j. A new version must therefore be inserted at its exact place: beta.2
      // stands before beta.11 because numeric parts compare as numbers, and 10 before A because
      // numbers rank below letters.
      const auto expected = i <=> j;
      EXPECT_EQ(compare_precedence(v(ascending[i]), v(ascending[j])), expected)
          << ascending[i] << " vs " << ascending[j];
    }
  }
}

TEST(SemanticVersionTest, IgnoresBuildMetadataInPrecedence) {
  EXPECT_EQ(compare_precedence(v("0.1.9+a"), v("0.1.9+b")), std::strong_ordering::equal);
  EXPECT_EQ(compare_precedence(v("0.1.9+a"), v("0.1.9")), std::strong_ordering::equal);
  EXPECT_EQ(compare_precedence(v("0.1.9-rc.1+x"), v("0.1.9-rc.1")), std::strong_ordering::equal);
  // Build metadata must not hide the pre-release either: rc.1+x still ranks below the release.
  EXPECT_EQ(compare_precedence(v("0.1.9-rc.1+x"), v("0.1.9")), std::strong_ordering::less);
}

}  // namespace
}  // namespace pellox
