/*
 * Checks that fetching the crash log hands over its text once and deletes the file, and that a
 * missing or unreadable log gives an empty answer, with sandboxed user folders for each test.
 */
#include "app/crash_report.h"

#include <gtest/gtest.h>

#include "platform/whole_file.h"
#include "support/user_dirs_sandbox.h"

namespace pellox {
namespace {

using testing::UserDirsSandbox;

TEST(CrashReport, HandsOutTheLogOnceThenNothing) {
  UserDirsSandbox sandbox;
  const auto path = sandbox.app_data() / "pellox_panic.log";
  std::filesystem::create_directories(sandbox.app_data());
  const std::string log = "Pellox panic @ 2026-01-01 12:00:00: index out of range\n";
  ASSERT_TRUE(replace_whole_file(path, log));
  EXPECT_EQ(get_crash_report(), log);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(get_crash_report(), "");
}

TEST(CrashReport, AnswersEmptyWithoutALogAndKeepsAnUnreadableOne) {
  UserDirsSandbox sandbox;
  EXPECT_EQ(get_crash_report(), "");
  const auto path = sandbox.app_data() / "pellox_panic.log";
  // The byte 0xFF never occurs in valid UTF-8. The answer looks like "no log", yet the file must
  // stay on disk.
  ASSERT_TRUE(replace_whole_file(path, "bad \xFF bytes"));
  EXPECT_EQ(get_crash_report(), "");
  EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace pellox
