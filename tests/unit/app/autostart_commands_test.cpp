/*
 * Checks turning start at login on and off against a sandboxed config folder, from the flag down
 * to the desktop entry on disk. Each test builds its own sandbox, so it begins without an entry.
 */
#include "app/autostart_commands.h"

#include <gtest/gtest.h>

#include "platform/autostart.h"
#include "platform/program_path.h"
#include "platform/whole_file.h"
#include "support/user_dirs_sandbox.h"

namespace pellox {
namespace {

using testing::UserDirsSandbox;

TEST(AutostartCommands, EnablingStartsThisProgramHiddenAtLogin) {
  UserDirsSandbox sandbox;
  EXPECT_FALSE(get_autostart());
  ASSERT_TRUE(set_autostart(true));
  EXPECT_TRUE(get_autostart());
  const auto program = current_program_path();
  ASSERT_TRUE(program);
  EXPECT_TRUE(program->is_absolute());
  // The command is held as separate arguments, so the program path is compared whole, without
  // shell quoting.
  EXPECT_EQ(read_autostart_command(), (std::vector<std::string>{program->native(), "--autostart"}));
  EXPECT_TRUE(
      std::filesystem::exists(sandbox.config_home() / "autostart" / "com.pellox.pellox.desktop"));
}

TEST(AutostartCommands, DisablingRemovesTheEntryAndIsFineWithoutOne) {
  UserDirsSandbox sandbox;
  EXPECT_TRUE(set_autostart(false));
  ASSERT_TRUE(set_autostart(true));
  EXPECT_TRUE(set_autostart(false));
  EXPECT_FALSE(get_autostart());
}

TEST(AutostartCommands, ReportsAnEntryThatCannotBeWritten) {
  UserDirsSandbox sandbox;
  // A plain file stands where the config folder should be, so creating anything beneath it fails
  // with ENOTDIR, whose text is the expected error.
  ASSERT_TRUE(replace_whole_file(sandbox.root() / "blocked", ""));
  sandbox.set("XDG_CONFIG_HOME", (sandbox.root() / "blocked").native());
  const auto set = set_autostart(true);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "Not a directory");
  EXPECT_FALSE(get_autostart());
}

}  // namespace
}  // namespace pellox
