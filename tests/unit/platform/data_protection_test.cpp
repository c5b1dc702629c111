/*
 * Checks that data sealed for the current user can be opened again only under that user's key and
 * only when unchanged. Sealing creates a random key file at first use, while unsealing only reads
 * one and gives nullopt on failure. The tests use a sandbox to redirect the folder that holds the
 * key, and changing that folder plays the part of another user. A damaged key must lead to an
 * error and never be replaced.
 */
#include "platform/data_protection.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/whole_file.h"
#include "support/user_dirs_sandbox.h"

namespace pellox {
namespace {

using testing::file_mode;
using testing::UserDirsSandbox;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Takes the data folder as an argument because several tests move it away from the sandbox's
// default.
std::filesystem::path key_file(const std::filesystem::path& data_home) {
  return data_home / "pellox" / "pellox_protect.key";
}

TEST(DataProtection, UnprotectGivesBackWhatWasProtected) {
  UserDirsSandbox sandbox;
  const std::string texts[] = {"",
                               "hunter2",
                               "  spaced  ",
                               "p\xC3\xA4ss\xE2\x82\xAC",
                               std::string(10000, 'x'),
                               std::string("\0\xFF", 2)};
  for (const auto& text : texts) {
    const auto sealed = protect_for_current_user(bytes_of(text));
    ASSERT_TRUE(sealed) << sealed.error();
    // The overhead is fixed, so even the empty text gives a blob of 41 bytes.
    EXPECT_EQ(sealed->size(), text.size() + 41) << "version, nonce and tag around the text";
    // Very short texts are left out: an empty one is found in anything, and one of two bytes could
    // turn up among the sealed bytes by chance.
    if (text.size() > 4) {
      EXPECT_EQ(std::search(sealed->begin(), sealed->end(), text.begin(), text.end()),
                sealed->end())
          << "the text must not appear in clear";
    }
    EXPECT_EQ(unprotect_for_current_user(*sealed), bytes_of(text));
  }
}

TEST(DataProtection, SealsTheSameTextDifferentlyEachTime) {
  UserDirsSandbox sandbox;
  // Equal texts must not give equal blobs, or a reader of the stored data could see which values
  // match.
  EXPECT_NE(protect_for_current_user(bytes_of("same")).value(),
            protect_for_current_user(bytes_of("same")).value());
}

TEST(DataProtection, CreatesARandomOwnerOnlyKeyPerUser) {
  UserDirsSandbox first;
  ASSERT_TRUE(protect_for_current_user(bytes_of("x")));
  const auto first_key = read_whole_file(key_file(first.data_home())).value();
  EXPECT_EQ(first_key.size(), 32u);
  EXPECT_EQ(file_mode(key_file(first.data_home())), 0600u);
  EXPECT_EQ(file_mode(first.data_home() / "pellox"), 0700u);
  EXPECT_FALSE(std::filesystem::exists(first.app_data())) << "the key stays out of that folder";

  // The second sandbox redirects the folders while the first still exists, so first_key can be
  // compared with a key made from nothing.
  UserDirsSandbox second;
  ASSERT_TRUE(protect_for_current_user(bytes_of("x")));
  EXPECT_NE(read_whole_file(key_file(second.data_home())).value(), first_key);
}

TEST(DataProtection, KeepsTheKeyUnderHomeWithoutAnAbsoluteXdgDataHome) {
  // A relative XDG_DATA_HOME must count as unset, so both rounds expect the key below .local/share
  // in the home folder.
  for (const auto& data_home :
       {std::optional<std::string>(), std::optional<std::string>("relative")}) {
    UserDirsSandbox sandbox;
    sandbox.set("XDG_DATA_HOME", data_home);
    ASSERT_TRUE(protect_for_current_user(bytes_of("x")));
    EXPECT_TRUE(std::filesystem::exists(key_file(sandbox.root() / "home" / ".local" / "share")));
  }
}

TEST(DataProtection, RefusesEveryTamperedOrTruncatedBlob) {
  UserDirsSandbox sandbox;
  const auto sealed = protect_for_current_user(bytes_of("secret password")).value();
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    auto tampered = sealed;
    // Flipping one bit at each position in turn covers the version, the nonce and the tag as well
    // as the text.
    tampered[i] ^= 0x01;
    EXPECT_EQ(unprotect_for_current_user(tampered), std::nullopt) << "byte " << i;
  }
  // Includes length 0 and the lengths too short to hold even the 41 bytes of overhead.
  for (std::size_t length = 0; length < sealed.size(); ++length) {
    const std::span<const std::uint8_t> truncated(sealed.data(), length);
    EXPECT_EQ(unprotect_for_current_user(truncated), std::nullopt) << "length " << length;
  }
}

TEST(DataProtection, RefusesDataSealedUnderAnotherUsersKey) {
  UserDirsSandbox sandbox;
  const auto sealed = protect_for_current_user(bytes_of("secret")).value();
  // Moves the key folder, so the key that sealed the data can no longer be found.
  sandbox.set("XDG_DATA_HOME", (sandbox.root() / "other-user").native());
  EXPECT_EQ(unprotect_for_current_user(sealed), std::nullopt) << "no key yet";
  EXPECT_FALSE(std::filesystem::exists(key_file(sandbox.root() / "other-user")))
      << "unprotecting never creates a key";
  // Sealing here creates the second key, so the next check fails on a wrong key and not on a
  // missing one.
  ASSERT_TRUE(protect_for_current_user(bytes_of("theirs")));
  EXPECT_EQ(unprotect_for_current_user(sealed), std::nullopt) << "another key";
}

TEST(DataProtection, FailsRatherThanReplaceADamagedKey) {
  UserDirsSandbox sandbox;
  const auto sealed = protect_for_current_user(bytes_of("secret")).value();
  // One byte short of the 32 that a key has.
  const std::string damaged(31, 'k');
  ASSERT_TRUE(replace_whole_file(key_file(sandbox.data_home()), damaged));
  EXPECT_EQ(protect_for_current_user(bytes_of("x")).error(),
            "the data protection key file is damaged");
  EXPECT_EQ(unprotect_for_current_user(sealed), std::nullopt);
  // The file must be left as it was: putting a new key in its place would make everything sealed
  // earlier impossible to open for good.
  EXPECT_EQ(read_whole_file(key_file(sandbox.data_home())).value(), damaged);
}

TEST(DataProtection, ReportsAKeyFolderThatCannotBeMade) {
  UserDirsSandbox sandbox;
  // A plain file stands where the data folder should be, so no subfolder can be created in it.
  ASSERT_TRUE(replace_whole_file(sandbox.root() / "blocked", ""));
  sandbox.set("XDG_DATA_HOME", (sandbox.root() / "blocked").native());
  const auto sealed = protect_for_current_user(bytes_of("secret"));
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), "Not a directory");
}

TEST(DataProtection, ThreadsSealingAtFirstUseShareOneKey) {
  UserDirsSandbox sandbox;
  std::vector<std::vector<std::uint8_t>> sealed(8);
  std::vector<std::thread> threads;
  // Each thread writes to its own element, and the vector is not resized after this, so the
  // references stay valid until the join.
  for (auto& slot : sealed) {
    threads.emplace_back([&slot] { slot = protect_for_current_user(bytes_of("shared")).value(); });
  }
  for (auto& thread : threads) thread.join();
  // Had two threads each kept a key of their own, only the blobs sealed with the one left on disk
  // would open.
  for (const auto& blob : sealed) EXPECT_EQ(unprotect_for_current_user(blob), bytes_of("shared"));
}

}  // namespace
}  // namespace pellox
