/*
 * Checks how the ask-consent flag is read from and written to its text file in the application
 * data folder. Each case runs in its own sandbox of user folders, so a stored value cannot leak
 * into the next.
 */
#include "app/ask_consent.h"

#include <gtest/gtest.h>

#include "platform/whole_file.h"
#include "support/user_dirs_sandbox.h"

namespace pellox {
namespace {

using testing::UserDirsSandbox;

struct ConsentCase {
  const char* name;
  // No value means no file is written, which differs from an empty file.
  std::optional<std::string> file;
  bool ask;
};

// Whitespace around the zero is ignored, but "00" is not a zero; missing or odd content keeps
// asking on.
TEST(AskConsent, OnlyAStoredZeroTurnsAskingOff) {
  const ConsentCase cases[] = {
      {"missing", std::nullopt, true}, {"zero", "0", false}, {"zero and line end", "0\n", false},
      {"padded zero", " 0 ", false},   {"one", "1", true},   {"no", "no", true},
      {"double zero", "00", true},     {"empty", "", true},  {"not UTF-8", "0\xFF", true},
  };
  for (const auto& c : cases) {
    UserDirsSandbox sandbox;
    if (c.file) {
      std::filesystem::create_directories(sandbox.app_data());
      ASSERT_TRUE(replace_whole_file(sandbox.app_data() / "pellox_ask_consent.txt", *c.file));
    }
    EXPECT_EQ(get_ask_consent(), c.ask) << c.name;
  }
}

TEST(AskConsent, StoresOneOrZero) {
  UserDirsSandbox sandbox;
  const auto path = sandbox.app_data() / "pellox_ask_consent.txt";
  set_ask_consent(false);
  EXPECT_EQ(read_whole_file(path).value(), "0");
  EXPECT_FALSE(get_ask_consent());
  set_ask_consent(true);
  EXPECT_EQ(read_whole_file(path).value(), "1");
  EXPECT_TRUE(get_ask_consent());
}

}  // namespace
}  // namespace pellox
