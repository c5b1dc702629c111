/*
 * Pins down protect_text and its inverse. Sealed text is padded Base64 that reads back to the
 * original, and input that unprotect_text cannot open with the current user's key comes back
 * unchanged instead of as an error. The key belongs to the user's data folder, so the tests play
 * another user by moving XDG_DATA_HOME.
 */
#include "app/protected_text.h"

#include <gtest/gtest.h>

#include "platform/whole_file.h"
#include "support/user_dirs_sandbox.h"

namespace pellox {
namespace {

using testing::UserDirsSandbox;

// Checks the length and the alphabet, not where the "=" stands. An empty string passes too.
bool is_padded_base64(const std::string& text) {
  if (text.size() % 4 != 0) return false;
  return text.find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") ==
         std::string::npos;
}

TEST(ProtectedText, RoundTripsThroughPaddedBase64) {
  UserDirsSandbox sandbox;
  const std::string texts[] = {"",
                               "a",
                               "ab",
                               "hunter2",
                               "  blanks kept  ",
                               "p\xC3\xA4ss \xF0\x9F\x94\x91",
                               std::string(5000, 'z')};
  for (const auto& text : texts) {
    const auto sealed = protect_text(text);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_TRUE(is_padded_base64(*sealed)) << *sealed;
    // For the empty text this shows that its sealed form is not empty.
    EXPECT_NE(*sealed, text);
    EXPECT_EQ(unprotect_text(*sealed), text);
  }
}

struct PlainCase {
  const char* name;
  std::string text;
};

TEST(ProtectedText, AnswersTextThatIsNoProtectedFormUnchanged) {
  UserDirsSandbox sandbox;
  // Makes a key first, so the texts below are turned down for their form and not for want of a
  // key.
  ASSERT_TRUE(protect_text("make a key"));
  const PlainCase cases[] = {
      {"plain password", "hunter2"},
      {"empty", ""},
      {"valid Base64 of other bytes", "aGVsbG8gd29ybGQ="},
      {"unpadded Base64", "aGVsbG8gd29ybGQ"},
      {"Base64 with trailing junk", "aGVsbG8gd29ybGQ=!"},
      {"URL-safe alphabet", "AQ-_AQ-_AQ-_AQ-_AQ-_AQ-_AQ-_AQ-_AQ-_AQ-_AQ-_AQ-_AQ-_AQ-_"},
      {"not UTF-8", "\xFF\xFE"},
  };
  for (const auto& c : cases) EXPECT_EQ(unprotect_text(c.text), c.text) << c.name;
}

TEST(ProtectedText, NeverTurnsATamperedFormIntoOtherText) {
  UserDirsSandbox sandbox;
  const std::string sealed = protect_text("the directory session").value();
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    std::string tampered = sealed;
    // Every position really changes: an 'A' becomes 'B' and anything else, padding included,
    // becomes 'A'. The answer must be the altered input itself.
    tampered[i] = tampered[i] == 'A' ? 'B' : 'A';
    EXPECT_EQ(unprotect_text(tampered), tampered) << "position " << i;
  }
}

TEST(ProtectedText, AnotherUsersFormStaysAsItIs) {
  UserDirsSandbox sandbox;
  const std::string sealed = protect_text("secret").value();
  sandbox.set("XDG_DATA_HOME", (sandbox.root() / "other-user").native());
  EXPECT_EQ(unprotect_text(sealed), sealed);
  // Checked twice: first with no key in the new folder, then with a key that is not the sealing
  // one.
  ASSERT_TRUE(protect_text("their own key now exists"));
  EXPECT_EQ(unprotect_text(sealed), sealed);
}

TEST(ProtectedText, ReportsAFailureInsteadOfAnsweringClearText) {
  UserDirsSandbox sandbox;
  // A plain file as the data folder makes storing a key fail, and the system's own error text is
  // what comes back.
  ASSERT_TRUE(replace_whole_file(sandbox.root() / "blocked", ""));
  sandbox.set("XDG_DATA_HOME", (sandbox.root() / "blocked").native());
  const auto sealed = protect_text("secret");
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), "Not a directory");
}

}  // namespace
}  // namespace pellox
