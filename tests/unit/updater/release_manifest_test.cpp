/*
 * Feeds JSON texts to parse_release_manifest together with one fixed platform key and checks what
 * comes back. The first test covers the choice between a platform's own package and the top-level
 * one, and the shapes that are refused. The others check that version, notes and date arrive
 * unchanged, that notes and date are optional, and which date forms pass. The cases share no
 * state, so each stands alone.
 */
#include "app/updater/release_manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace pellox {
namespace {

// The cases below spell this key out inside their JSON, so changing it here alone would turn their
// platform entries into entries for some other platform.
constexpr const char* kPlatform = "linux-x86_64";

// One row of the selection table. The signature is compared only when url is filled in, so a
// refused row leaves both empty.
struct ManifestCase {
  const char* name;
  std::string json;
  // Expected package, or an empty url when the manifest must be refused.
  std::string url;
  std::string signature;
};

TEST(ReleaseManifestTest, TakesThisPlatformsPackageElseTheTopLevelOne) {
  // A null platforms value counts as absent and falls through to the top level, while an array
  // there refuses the manifest even with a usable top-level package. Keys must be equal in full:
  // linux-x86_64-appimage does not serve linux-x86_64.
  const ManifestCase cases[] = {
      {"platform entry",
       R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://u/l","signature":"c2ln"}}})",
       "https://u/l", "c2ln"},
      {"platform entry wins over the top level",
       R"({"version":"0.2.0","url":"https://u/top","signature":"dG9w",
           "platforms":{"linux-x86_64":{"url":"https://u/l","signature":"c2ln"}}})",
       "https://u/l", "c2ln"},
      {"other platforms only: the top level",
       R"({"version":"0.2.0","url":"https://u/top","signature":"dG9w",
           "platforms":{"windows-x86_64":{"url":"https://u/w","signature":"d2lu"}}})",
       "https://u/top", "dG9w"},
      {"no platforms: the top level",
       R"({"version":"0.2.0","url":"https://u/top","signature":"dG9w"})", "https://u/top", "dG9w"},
      {"platforms null: the top level",
       R"({"version":"0.2.0","platforms":null,"url":"https://u/top","signature":"dG9w"})",
       "https://u/top", "dG9w"},
      {"key matched exactly, not by prefix",
       R"({"version":"0.2.0","url":"https://u/top","signature":"dG9w",
           "platforms":{"linux-x86_64-appimage":{"url":"https://u/a","signature":"YQ=="}}})",
       "https://u/top", "dG9w"},
      {"other platforms and no top level",
       R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://u/w","signature":"d2lu"}}})",
       "", ""},
      {"platform entry without a signature",
       R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://u/l"}}})", "", ""},
      {"platform entry without a url",
       R"({"version":"0.2.0","platforms":{"linux-x86_64":{"signature":"c2ln"}}})", "", ""},
      {"platform entry not an object",
       R"({"version":"0.2.0","platforms":{"linux-x86_64":"https://u/l"}})", "", ""},
      {"platforms not an object",
       R"({"version":"0.2.0","platforms":[],"url":"https://u/top","signature":"dG9w"})", "", ""},
      {"url not a text",
       R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":5,"signature":"c2ln"}}})", "", ""},
      {"empty url", R"({"version":"0.2.0","url":"","signature":"dG9w"})", "", ""},
      {"empty signature", R"({"version":"0.2.0","url":"https://u/top","signature":""})", "", ""},
      {"no package at all", R"({"version":"0.2.0"})", "", ""},
      {"no version", R"({"url":"https://u/top","signature":"dG9w"})", "", ""},
      {"version a number", R"({"version":2,"url":"https://u/top","signature":"dG9w"})", "", ""},
      {"version not semantic", R"({"version":"v0.2.0","url":"https://u/top","signature":"dG9w"})",
       "", ""},
      {"version two numbers", R"({"version":"0.2","url":"https://u/top","signature":"dG9w"})", "",
       ""},
      {"notes not a text",
       R"({"version":"0.2.0","notes":["a"],"url":"https://u/top","signature":"dG9w"})", "", ""},
      {"an array", R"([{"version":"0.2.0"}])", "", ""},
      {"not JSON", "version: 0.2.0", "", ""},
      {"empty", "", "", ""},
  };
  for (const ManifestCase& c : cases) {
    const auto manifest = parse_release_manifest(c.json, kPlatform);
    // A refusal must also explain itself, so its error text may not be empty. The ASSERT comes
    // first because error() has a meaning only once the parse is known to have failed.
    if (c.url.empty()) {
      ASSERT_FALSE(manifest) << c.name;
      EXPECT_FALSE(manifest.error().empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(manifest) << c.name << ": " << manifest.error();
    EXPECT_EQ(manifest->info.url, c.url) << c.name;
    EXPECT_EQ(manifest->info.signature, c.signature) << c.name;
  }
}

TEST(ReleaseManifestTest, KeepsVersionNotesAndDate) {
  const auto manifest = parse_release_manifest(
      R"({"version":"0.2.0-rc.1","notes":"Faster ✓","pub_date":"2026-12-01T10:20:30.5+01:00",
          "url":"https://u/top","signature":"dG9w"})",
      kPlatform);
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->info.version, "0.2.0-rc.1");
  EXPECT_EQ(manifest->info.notes, "Faster ✓");
  // The date is kept as written, with its fraction and +01:00 offset, and is not converted to UTC.
  EXPECT_EQ(manifest->info.pub_date, "2026-12-01T10:20:30.5+01:00");
  EXPECT_EQ(manifest->version.minor, 2u);
  EXPECT_EQ(manifest->version.pre_release, (std::vector<std::string>{"rc", "1"}));
}

TEST(ReleaseManifestTest, NotesAndDateMayBeMissingOrNull) {
  // The first text leaves both keys out and the second sets them to null; either way the fields
  // end up as empty strings and the package is still accepted.
  for (const char* json : {R"({"version":"0.2.0","url":"https://u","signature":"cw=="})",
                           R"({"version":"0.2.0","notes":null,"pub_date":null,
                               "url":"https://u","signature":"cw=="})"}) {
    const auto manifest = parse_release_manifest(json, kPlatform);
    ASSERT_TRUE(manifest) << json;
    EXPECT_EQ(manifest->info.notes, "");
    EXPECT_EQ(manifest->info.pub_date, "");
  }
}

struct DateCase {
  const char* date;
  bool valid;
};

TEST(ReleaseManifestTest, AcceptsOnlyRfc3339DateTimes) {
  // Lower-case t and z pass, as does a space between date and time, and second 60, which a leap
  // second needs. Hour 24, a dot with no digits after it and an offset without its colon do not.
  const DateCase cases[] = {
      {"2026-12-01T10:20:30Z", true},
      {"2026-12-01t10:20:30z", true},
      {"2026-12-01 10:20:30Z", true},
      {"2026-12-01T10:20:30.123456Z", true},
      {"2026-12-01T10:20:30-05:30", true},
      {"2026-12-31T23:59:60+00:00", true},
      {"2026-12-01", false},
      {"2026-12-01T10:20:30", false},
      {"2026-12-01T10:20Z", false},
      {"2026-13-01T10:20:30Z", false},
      {"2026-00-01T10:20:30Z", false},
      {"2026-12-32T10:20:30Z", false},
      {"2026-12-01T24:00:00Z", false},
      {"2026-12-01T10:60:30Z", false},
      {"2026-12-01T10:20:30.Z", false},
      {"2026-12-01T10:20:30+0100", false},
      {"2026-12-01T10:20:30+01:00 ", false},
      {"26-12-01T10:20:30Z", false},
      {"yesterday", false},
  };
  for (const DateCase& c : cases) {
    // Everything but the date is valid here, so the result hangs on the date alone. It is pasted
    // in without escaping, so a new row must not hold quotes or backslashes.
    const std::string json = std::string(R"({"version":"0.2.0","pub_date":")") + c.date +
                             R"(","url":"https://u","signature":"cw=="})";
    // A malformed date refuses the whole manifest, while a missing one does not.
    EXPECT_EQ(parse_release_manifest(json, kPlatform).has_value(), c.valid) << c.date;
  }
}

}  // namespace
}  // namespace pellox
