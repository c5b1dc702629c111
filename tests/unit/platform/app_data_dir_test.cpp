/*
 * Checks where the application's data folder is placed, with which permissions, and what is
 * reported when it cannot be made. Each test points the user folder variables into a sandbox
 * before asking for a path, so real user folders are left alone.
 */
#include "platform/app_data_dir.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/user_dirs_sandbox.h"

namespace pellox {
namespace {

using testing::file_mode;
using testing::run_in_child;
using testing::UserDirsSandbox;

// One setting of the two variables and the base folder it should lead to; nullopt means unset,
// which is distinct from empty.
struct FolderCase {
  const char* name;
  std::optional<std::string> appdata;
  std::optional<std::string> home;
  std::string expected_base;  // relative to the sandbox root; "." for the current folder
};

TEST(AppDataDir, FollowsAppdataThenHomeThenTheCurrentFolder) {
  const FolderCase cases[] = {
      {"APPDATA set", "appdata", "home", "appdata"},
      {"APPDATA unset", std::nullopt, "home", "home"},
      {"APPDATA empty", "", "home", "home"},
      {"APPDATA not valid UTF-8", "caf\xE9", "home", "home"},
      {"neither set", std::nullopt, std::nullopt, "."},
      {"HOME not valid UTF-8 either", "\xFF", "\xFE", "."},
  };
  for (const auto& c : cases) {
    UserDirsSandbox sandbox;
    const auto in_root = [&](const std::optional<std::string>& v) -> std::optional<std::string> {
      // Unset and empty values pass through unchanged, since putting the root in front would turn
      // them into usable paths.
      if (!v || v->empty()) return v;
      return (sandbox.root() / *v).native();
    };
    sandbox.set("APPDATA", in_root(c.appdata));
    sandbox.set("HOME", in_root(c.home));
    const auto root = sandbox.root();
    // The child changes into the sandbox, so "." is the sandbox there.
    const auto answer = run_in_child([&] {
      // The current folder belongs to the whole process, so it is changed only in a child, which
      // hands its answer back as text.
      std::filesystem::current_path(root);
      const auto folder = app_data_dir();
      return folder ? folder->native() : "error: " + folder.error();
    });
    // The fallback stays relative to the current folder, so the sandbox root does not appear in
    // it.
    const std::string expected =
        c.expected_base == "." ? "./Pellox" : (root / c.expected_base / "Pellox").native();
    EXPECT_EQ(answer, expected) << c.name;
    EXPECT_TRUE(std::filesystem::is_directory(root / c.expected_base / "Pellox")) << c.name;
  }
}

TEST(AppDataDir, CreatesTheFolderAndReceivedSubfolderOwnerOnly) {
  UserDirsSandbox sandbox;
  EXPECT_FALSE(std::filesystem::exists(sandbox.app_data()));
  EXPECT_EQ(app_data_path(), sandbox.app_data());
  EXPECT_FALSE(std::filesystem::exists(sandbox.app_data())) << "the path alone creates nothing";
  const auto received = received_dir();
  ASSERT_TRUE(received) << received.error();
  EXPECT_EQ(*received, sandbox.app_data() / "received");
  // received_dir had to create the parent as well, and both levels must be private.
  EXPECT_EQ(file_mode(sandbox.app_data()), 0700u);
  EXPECT_EQ(file_mode(*received), 0700u);
}

TEST(AppDataDir, ReportsAFolderThatCannotBeCreated) {
  UserDirsSandbox sandbox;
  std::filesystem::create_directories(sandbox.root() / "appdata");
  // The temporary stream closes at the end of this statement, so the file is in place before the
  // calls below.
  std::ofstream(sandbox.root() / "appdata" / "Pellox") << "a file in the way";
  EXPECT_EQ(app_data_dir().error(), "Not a directory");
  // The failure of the parent folder is passed on with the same text.
  EXPECT_EQ(received_dir().error(), "Not a directory");
}

}  // namespace
}  // namespace pellox
