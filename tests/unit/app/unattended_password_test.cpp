/*
 * Follows a password through its file in the app data folder: storing seals it, and reading
 * unseals it or accepts older plain text, trims the ends and falls back to an empty string. Each
 * test, or each table case, gets its own UserDirsSandbox, so no stored file carries over. The last
 * two tests move XDG_DATA_HOME while the password file stays in place, which parts the sealed
 * bytes from the key they depend on.
 */
#include "app/unattended_password.h"

#include <gtest/gtest.h>

#include "platform/data_protection.h"
#include "platform/whole_file.h"
#include "support/user_dirs_sandbox.h"

namespace pellox {
namespace {

using testing::file_mode;
using testing::UserDirsSandbox;

std::filesystem::path password_file(const UserDirsSandbox& sandbox) {
  return sandbox.app_data() / "pellox_password.txt";
}

struct StoreCase {
  const char* name;
  std::string password;
  std::string read_back;
};

TEST(UnattendedPassword, StoresSealedUntrimmedAndReadsBackTrimmed) {
  const StoreCase cases[] = {
      {"plain", "hunter2", "hunter2"},
      {"blanks kept in the file, trimmed on reading", "  pass word \n", "pass word"},
      {"only blanks", "  ", ""},
      {"unicode", "p\xC3\xA4ss\xE2\x82\xAC", "p\xC3\xA4ss\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    UserDirsSandbox sandbox;
    set_unattended_password(c.password);
    const auto stored = read_whole_file(password_file(sandbox));
    ASSERT_TRUE(stored) << c.name;
    EXPECT_EQ(stored->find(c.password), std::string::npos) << c.name << ": stored in clear";
    EXPECT_EQ(file_mode(password_file(sandbox)), 0600u) << c.name;
    // Unsealing the file directly shows what was stored before any trimming: "  pass word \n"
    // comes out whole here, while get_unattended_password() gives "pass word".
    const auto unsealed = unprotect_for_current_user(
        std::span(reinterpret_cast<const std::uint8_t*>(stored->data()), stored->size()));
    ASSERT_TRUE(unsealed) << c.name;
    EXPECT_EQ(std::string(unsealed->begin(), unsealed->end()), c.password) << c.name;
    EXPECT_EQ(get_unattended_password(), c.read_back) << c.name;
  }
}

TEST(UnattendedPassword, EmptyPasswordDeletesTheFile) {
  UserDirsSandbox sandbox;
  set_unattended_password("");
  EXPECT_FALSE(std::filesystem::exists(password_file(sandbox))) << "nothing to delete is fine";
  set_unattended_password("secret");
  ASSERT_TRUE(std::filesystem::exists(password_file(sandbox)));
  set_unattended_password("");
  EXPECT_FALSE(std::filesystem::exists(password_file(sandbox)));
  EXPECT_EQ(get_unattended_password(), "");
}

// A file of nullopt means that none is written, while an empty string writes a file of no bytes;
// both must read as an empty password.
struct ReadCase {
  const char* name;
  std::optional<std::string> file;
  std::string answer;
};

TEST(UnattendedPassword, ReadsLegacyPlainTextAndFallsBackToEmpty) {
  // The last text is valid UTF-8 yet answers empty, so passing the UTF-8 check alone does not make
  // a file count as legacy text.
  const ReadCase cases[] = {
      {"missing", std::nullopt, ""},
      {"legacy plain text", "legacy-pass", "legacy-pass"},
      {"legacy plain text with a line end", " legacy-pass\r\n", "legacy-pass"},
      {"not UTF-8", "pass\xFF", ""},
      {"empty", "", ""},
      {"sealed-looking text that does not unseal", "\x01" + std::string(60, 'a'), ""},
  };
  for (const auto& c : cases) {
    UserDirsSandbox sandbox;
    if (c.file) {
      // Nothing has been stored in this sandbox yet, so the folder is made before writing into it.
      std::filesystem::create_directories(sandbox.app_data());
      ASSERT_TRUE(replace_whole_file(password_file(sandbox), *c.file));
    }
    EXPECT_EQ(get_unattended_password(), c.answer) << c.name;
  }
}

TEST(UnattendedPassword, NextStoreReplacesLegacyPlainTextWithTheSealedForm) {
  UserDirsSandbox sandbox;
  std::filesystem::create_directories(sandbox.app_data());
  ASSERT_TRUE(replace_whole_file(password_file(sandbox), "legacy-pass"));
  set_unattended_password("legacy-pass");
  EXPECT_NE(read_whole_file(password_file(sandbox)).value(), "legacy-pass");
  EXPECT_EQ(get_unattended_password(), "legacy-pass");
}

TEST(UnattendedPassword, NeverWritesClearTextWhenSealingFails) {
  UserDirsSandbox sandbox;
  set_unattended_password("old");
  // Keeps the sealed bytes of "old" to compare with. A failed store must leave them as they were,
  // neither deleting the file nor writing the new password.
  const auto before = read_whole_file(password_file(sandbox)).value();
  // A file where the key folder should be makes sealing fail.
  ASSERT_TRUE(replace_whole_file(sandbox.root() / "blocked", ""));
  sandbox.set("XDG_DATA_HOME", (sandbox.root() / "blocked").native());
  set_unattended_password("new-secret");
  EXPECT_EQ(read_whole_file(password_file(sandbox)).value(), before);
}

TEST(UnattendedPassword, AnotherUsersSealedPasswordIsNotRead) {
  UserDirsSandbox sandbox;
  set_unattended_password("secret");
  // The new data folder lacks the key that sealed the password, so unsealing fails and the raw
  // bytes are then rejected as text.
  sandbox.set("XDG_DATA_HOME", (sandbox.root() / "other-user").native());
  EXPECT_EQ(get_unattended_password(), "") << "sealed bytes are not UTF-8 text";
}

}  // namespace
}  // namespace pellox
