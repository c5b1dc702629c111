/*
 * Runs table-driven checks on one environment variable and on the start-up argument list. The
 * first test goes through the real process environment inside a sandbox: it sets the variable,
 * calls the preparation and reads the result back with getenv. The second asks the decision
 * function directly, where nullopt means the variable is to be left as it is. The last needs no
 * environment, because the switch check takes its arguments as a parameter.
 */
#include "app/startup_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/user_dirs_sandbox.h"

namespace pellox {
namespace {

using testing::UserDirsSandbox;

constexpr const char* kVariable = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";

TEST(BrowserArguments, SetsTheDefaultOnlyWhenAbsentOrNotUtf8) {
  struct Case {
    std::optional<std::string> before;
    std::string after;
  };
  // An empty value counts as present and stays empty. \xFF cannot occur in UTF-8 and \xC0\xAF is
  // an overlong form, so both give way to the default, while the valid two-byte \xC3\xA9 is kept.
  const Case cases[] = {
      {std::nullopt, "--disable-gpu --disable-gpu-compositing"},
      {"", ""},
      {"--enable-features=Foo", "--enable-features=Foo"},
      {"--lang=fr \xC3\xA9t\xC3\xA9", "--lang=fr \xC3\xA9t\xC3\xA9"},
      {"bad \xFF value", "--disable-gpu --disable-gpu-compositing"},
      {"\xC0\xAF", "--disable-gpu --disable-gpu-compositing"},
  };
  for (const Case& c : cases) {
    UserDirsSandbox sandbox;
    sandbox.set(kVariable, c.before);
    ASSERT_TRUE(prepare_browser_arguments());
    const char* now = std::getenv(kVariable);
    // Stops the test here, since building a std::string from a null pointer is undefined.
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(std::string(now), c.after) << c.before.value_or("<absent>");
  }
}

TEST(BrowserArguments, DecisionLeavesValidValuesAlone) {
  EXPECT_EQ(browser_arguments_to_set(nullptr), "--disable-gpu --disable-gpu-compositing");
  EXPECT_EQ(browser_arguments_to_set("\xFE"), "--disable-gpu --disable-gpu-compositing");
  EXPECT_EQ(browser_arguments_to_set(""), std::nullopt);
  EXPECT_EQ(browser_arguments_to_set("--disable-gpu"), std::nullopt);
}

TEST(AutostartSwitch, MatchesOnlyTheWholeSwitchInTheSameCase) {
  struct Case {
    std::vector<const char*> arguments;
    bool hidden;
  };
  // A lone "--autostart" in first place counts, so no entry is skipped as the program name.
  const Case cases[] = {
      {{"/usr/bin/pellox"}, false},
      {{"/usr/bin/pellox", "--autostart"}, true},
      {{"/usr/bin/pellox", "--other", "--autostart"}, true},
      {{"--autostart"}, true},
      {{"/usr/bin/pellox", "--Autostart"}, false},
      {{"/usr/bin/pellox", "--AUTOSTART"}, false},
      {{"/usr/bin/pellox", "--autostart=1"}, false},
      {{"/usr/bin/pellox", "--autostart "}, false},
      {{"/usr/bin/pellox", "-autostart"}, false},
      {{"/usr/bin/pellox", "--autostar"}, false},
      {{"/usr/bin/pellox", "--autostart\xFF"}, false},
      {{"/usr/bin/pellox", "\xFF--autostart"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const char* a : c.arguments) joined += std::string(a) + " | ";
    EXPECT_EQ(is_autostart_start(c.arguments), c.hidden) << joined;
  }
}

}  // namespace
}  // namespace pellox
