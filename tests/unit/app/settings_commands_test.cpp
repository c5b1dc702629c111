/*
 * Checks that settings are stored and read back as opaque text in an owner-only file. A file that
 * is missing or not UTF-8 reads as an empty object, and a failed write goes unreported.
 */
#include "app/settings_commands.h"

#include <gtest/gtest.h>

#include "platform/whole_file.h"
#include "support/user_dirs_sandbox.h"

namespace pellox {
namespace {

using testing::file_mode;
using testing::UserDirsSandbox;

TEST(Settings, StoresTheTextVerbatimAndReadsItBack) {
  UserDirsSandbox sandbox;
  const std::string settings = R"({"relayAddr":"","deviceName":"Caf\u00e9 \u2603","recents":[]})";
  save_settings(settings);
  const auto path = sandbox.app_data() / "pellox_settings.json";
  EXPECT_EQ(read_whole_file(path).value(), settings);
  EXPECT_EQ(file_mode(path), 0600u);
  EXPECT_EQ(file_mode(sandbox.app_data()), 0700u);
  EXPECT_EQ(get_settings(), settings);
  save_settings("not even JSON");
  EXPECT_EQ(get_settings(), "not even JSON") << "opaque to the native side";
}

TEST(Settings, AnswersAnEmptyObjectWhenTheFileCannotBeRead) {
  UserDirsSandbox sandbox;
  EXPECT_EQ(get_settings(), "{}") << "missing";
  ASSERT_TRUE(replace_whole_file(sandbox.app_data() / "pellox_settings.json", "{\"a\":\"\xFF\"}"));
  EXPECT_EQ(get_settings(), "{}") << "not UTF-8";
}

TEST(Settings, IgnoresAWriteFailure) {
  UserDirsSandbox sandbox;
  // A folder in the file's place makes the write fail; save_settings must simply return.
  std::filesystem::create_directories(sandbox.app_data() / "pellox_settings.json");
  save_settings("{}");
  EXPECT_TRUE(std::filesystem::is_directory(sandbox.app_data() / "pellox_settings.json"));
}

}  // namespace
}  // namespace pellox
