/*
 * Fixes in tables what the page may ask of the shell: which operations are granted to which
 * window, and which addresses may be opened. A third table covers the glob matcher, where a star
 * stands for any run of characters. Every row becomes a test of its own through a parameterised
 * suite, so a new rule needs only a new row. The functions under test get all their input as
 * arguments, and the tests share no state.
 */
#include "config/page_permissions.h"

#include <gtest/gtest.h>

#include <string>

namespace pellox::config {
namespace {

struct OperationCase {
  std::string operation;
  bool allowed;
};

class MainWindowOperations : public ::testing::TestWithParam<OperationCase> {};

TEST_P(MainWindowOperations, AreGrantedOrRefusedAsTheTableSays) {
  const auto& [operation, allowed] = GetParam();
  const auto checked = check_shell_operation("main", operation);
  EXPECT_EQ(checked.has_value(), allowed) << operation;
  if (!allowed) {
    // The page gets this text back, so it names the operation that was refused.
    EXPECT_EQ(checked.error(), "shell operation " + operation + " not allowed");
  }
}

// Names must match in full and in case: "Window.maximize" and a name without the "shell:" prefix
// are refused. A grant does not extend to its counterpart either, as maximize is allowed and
// unmaximize is not.
INSTANTIATE_TEST_SUITE_P(
    Table, MainWindowOperations,
    ::testing::Values(
        OperationCase{"shell:event.listen", true}, OperationCase{"shell:event.unlisten", true},
        OperationCase{"shell:window.maximize", true},
        OperationCase{"shell:window.is_maximized", true},
        OperationCase{"shell:window.inner_size", true}, OperationCase{"shell:window.title", true},
        OperationCase{"shell:window.minimize", false},
        OperationCase{"shell:window.unmaximize", false}, OperationCase{"shell:window.hide", false},
        OperationCase{"shell:window.show", false}, OperationCase{"shell:window.close", false},
        OperationCase{"shell:window.set_focus", false},
        OperationCase{"shell:window.set_size", false},
        OperationCase{"shell:window.set_position", false},
        OperationCase{"shell:updater.check", true},
        OperationCase{"shell:updater.download_and_install", true},
        OperationCase{"shell:process.restart", true}, OperationCase{"shell:process.exit", false},
        OperationCase{"shell:opener.open_url", true},
        OperationCase{"shell:opener.reveal_item_in_dir", true},
        OperationCase{"shell:opener.open_path", false}, OperationCase{"shell:fs.read_file", false},
        OperationCase{"shell:Window.maximize", false}, OperationCase{"shell:", false},
        OperationCase{"window.maximize", false}));

TEST(PagePermissions, HoldForTheWindowMainOnly) {
  EXPECT_TRUE(check_shell_operation("main", "shell:window.maximize"));
  const auto other = check_shell_operation("second", "shell:window.maximize");
  ASSERT_FALSE(other);
  // The error does not mention the window, so it reads the same as for an operation that no window
  // may use.
  EXPECT_EQ(other.error(), "shell operation shell:window.maximize not allowed");
  // The window name is compared with its case, so "Main" is refused an operation that "main" has.
  EXPECT_FALSE(check_shell_operation("Main", "shell:event.listen"));
}

struct UrlCase {
  std::string url;
  bool allowed;
};

class OpenUrlScope : public ::testing::TestWithParam<UrlCase> {};

TEST_P(OpenUrlScope, AcceptsMailTelAndWebAddressesOnly) {
  EXPECT_EQ(url_in_open_scope(GetParam().url), GetParam().allowed) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenUrlScope,
    ::testing::Values(
        UrlCase{"mailto:someone@example.invalid", true}, UrlCase{"mailto:", true},
        UrlCase{"tel:+4930123456", true}, UrlCase{"http://example.invalid/", true},
        UrlCase{"https://example.invalid/a?b=c#d", true}, UrlCase{"https://", true},
        UrlCase{"file:///etc/passwd", false}, UrlCase{"ftp://example.invalid/", false},
        UrlCase{"javascript:alert(1)", false}, UrlCase{"HTTPS://example.invalid/", false},
        UrlCase{"http:/example.invalid", false}, UrlCase{" https://example.invalid", false},
        UrlCase{"pellox://localhost/", false}, UrlCase{"", false}));

struct GlobCase {
  std::string pattern;
  std::string text;
  bool matches;
};

class Glob : public ::testing::TestWithParam<GlobCase> {};

TEST_P(Glob, StarMatchesAnyRunOfCharacters) {
  const auto& [pattern, text, matches] = GetParam();
  EXPECT_EQ(matches_glob(pattern, text), matches) << pattern << " ~ " << text;
}

// A star may also match nothing, as in "a*" against "a". The pattern has to cover the whole text,
// so "abc" does not match "abcd", and an empty pattern matches only empty text. In "acbc" the
// first star takes the "c" and the second takes nothing, while "acb" has no "c" left after its
// "b".
INSTANTIATE_TEST_SUITE_P(
    Table, Glob,
    ::testing::Values(GlobCase{"*", "", true}, GlobCase{"a*", "a", true},
                      GlobCase{"a*c", "abbbc", true}, GlobCase{"a*c", "abbb", false},
                      GlobCase{"*b*", "aaabaaa", true}, GlobCase{"a*b*c", "acbc", true},
                      GlobCase{"a*b*c", "acb", false}, GlobCase{"abc", "abcd", false},
                      GlobCase{"", "", true}, GlobCase{"", "x", false}));

}  // namespace
}  // namespace pellox::config
