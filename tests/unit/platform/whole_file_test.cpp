/*
 * Exercises whole-file reading, replacing and creating, and private folders, on a real file system
 * inside a sandbox folder made anew for each test. Beside the returned values, the tests look at
 * permission bits and at the folder's listing, which would reveal temporary files left behind by a
 * success or a failure.
 */
#include "platform/whole_file.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/user_dirs_sandbox.h"

namespace pellox {
namespace {

using testing::file_mode;
using testing::UserDirsSandbox;

// Directory iteration has no fixed order, so comparing the result directly suits folders of at
// most one entry, as here.
std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().native());
  }
  return names;
}

TEST(WholeFile, ReplacesContentOwnerOnlyWithoutLeavingTemporaryFiles) {
  UserDirsSandbox sandbox;
  const auto path = sandbox.root() / "pellox_x.txt";
  // The longer text goes first, so a tail of it left after the shorter one would show up in the
  // comparison.
  ASSERT_TRUE(replace_whole_file(path, "first, and longer"));
  ASSERT_TRUE(replace_whole_file(path, "second"));
  EXPECT_EQ(read_whole_file(path).value(), "second");
  EXPECT_EQ(file_mode(path), 0600u);
  EXPECT_EQ(folder_entries(sandbox.root()), std::vector<std::string>{"pellox_x.txt"});
}

TEST(WholeFile, KeepsBytesThatAreNotText) {
  UserDirsSandbox sandbox;
  const auto path = sandbox.root() / "blob";
  // The length is given because the literal starts with a zero byte, where the constructor without
  // a length would stop and yield an empty string.
  const std::string bytes("\0\xFF\n\r\x01", 5);
  ASSERT_TRUE(replace_whole_file(path, bytes));
  EXPECT_EQ(read_whole_file(path).value(), bytes);
}

TEST(WholeFile, ReportsTheSystemErrorText) {
  UserDirsSandbox sandbox;
  EXPECT_EQ(read_whole_file(sandbox.root() / "missing").error(), "No such file or directory");
  const auto in_missing_folder = sandbox.root() / "nowhere" / "file";
  EXPECT_EQ(replace_whole_file(in_missing_folder, "x").error(), "No such file or directory");
  std::filesystem::create_directory(sandbox.root() / "folder");
  EXPECT_EQ(replace_whole_file(sandbox.root() / "folder", "x").error(), "Is a directory");
  // Only the folder made above may be listed: the refused calls must not have created "nowhere" or
  // left a temporary file.
  EXPECT_EQ(folder_entries(sandbox.root()), std::vector<std::string>{"folder"});
}

TEST(WholeFile, CreateLeavesAnExistingFileAlone) {
  UserDirsSandbox sandbox;
  const auto path = sandbox.root() / "key";
  EXPECT_EQ(create_whole_file(path, "mine").value(), true);
  // An existing file is a normal outcome reported as false, not an error, so value() still works
  // here.
  EXPECT_EQ(create_whole_file(path, "theirs").value(), false);
  EXPECT_EQ(read_whole_file(path).value(), "mine");
  EXPECT_EQ(file_mode(path), 0600u);
  EXPECT_EQ(folder_entries(sandbox.root()), std::vector<std::string>{"key"});
}

TEST(WholeFile, ReadersNeverSeeAHalfWrittenFile) {
  UserDirsSandbox sandbox;
  const auto path = sandbox.root() / "raced";
  // Different letters and lengths make a mixture or a cut-off part of one equal to neither.
  const std::string a(200000, 'a');
  const std::string b(300000, 'b');
  ASSERT_TRUE(replace_whole_file(path, a));
  std::thread writer([&] {
    // The file starts as a, so i = 0 writes b and from then on each replacement changes the
    // content.
    for (int i = 0; i < 50; ++i) (void)replace_whole_file(path, i % 2 ? a : b);
  });
  for (int i = 0; i < 200; ++i) {
    const auto content = read_whole_file(path);
    ASSERT_TRUE(content);
    ASSERT_TRUE(*content == a || *content == b) << "torn read of " << content->size() << " bytes";
  }
  writer.join();
}

TEST(WholeFile, PrivateFolderIsCreatedWithParentsAndOwnerOnly) {
  UserDirsSandbox sandbox;
  const auto folder = sandbox.root() / "a" / "b" / "Pellox";
  ASSERT_TRUE(create_private_folder(folder));
  EXPECT_EQ(file_mode(folder), 0700u);
  EXPECT_TRUE(create_private_folder(folder)) << "an existing folder is fine";
  // Puts a plain file where the folder is wanted, so the existing-path success above can't apply.
  ASSERT_TRUE(replace_whole_file(sandbox.root() / "file", ""));
  EXPECT_EQ(create_private_folder(sandbox.root() / "file").error(), "Not a directory");
}

}  // namespace
}  // namespace pellox
