/*
 * Checks the host name and endpoint answers under controlled conditions. Tests that must change
 * the environment, the host name or the network do so in a child made by run_in_child, and the
 * parent asserts on the string the child returns. A child that can't get the namespace it needs
 * returns "skip", which the parent turns into a skipped test.
 */
#include "app/host_info_commands.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "platform/host_info.h"
#include "support/user_dirs_sandbox.h"

namespace pellox {
namespace {

using testing::run_in_child;

struct HostnameCase {
  const char* name;
  std::optional<std::string> computername;
  std::optional<std::string> hostname;
  std::optional<std::string> system_name;  // nothing: leave the kernel's name alone
  std::string expected;
};

TEST(HostInfoCommands, HostnameComesFromTheVariablesThenTheSystemThenMyPc) {
  const HostnameCase cases[] = {
      {"COMPUTERNAME first", "DESK-1", "other", "kernel", "DESK-1"},
      {"COMPUTERNAME trimmed", "  DESK-1 \t", "other", "kernel", "DESK-1"},
      {"blank COMPUTERNAME gives My PC", "   ", "other", "kernel", "My PC"},
      {"HOSTNAME without COMPUTERNAME", std::nullopt, " box-2\n", "kernel", "box-2"},
      {"empty COMPUTERNAME counts as unset", "", "box-2", "kernel", "box-2"},
      {"COMPUTERNAME not UTF-8", "caf\xE9", "box-2", "kernel", "box-2"},
      {"the system's name without either", std::nullopt, std::nullopt, "kernel-name",
       "kernel-name"},
      {"a blank system name gives My PC", std::nullopt, std::nullopt, " ", "My PC"},
      {"an empty system name gives My PC", std::nullopt, std::nullopt, "", "My PC"},
  };
  for (const auto& c : cases) {
    // Each case changes the environment and the host name in a child of its own, before any
    // thread could read them.
    const auto answer = run_in_child([&] {
      // No value removes the variable, so one inherited from the parent can't decide the case; an
      // empty string sets it to empty, which is a case of its own.
      const auto apply = [](const char* name, const std::optional<std::string>& value) {
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
      };
      apply("COMPUTERNAME", c.computername);
      apply("HOSTNAME", c.hostname);
      if (c.system_name) {
        // The separate UTS namespace has to come first, otherwise sethostname would rename the
        // real machine.
        if (::unshare(CLONE_NEWUTS) != 0 ||
            ::sethostname(c.system_name->data(), c.system_name->size()) != 0) {
          return std::string("skip");
        }
      }
      return get_hostname();
    });
    ASSERT_TRUE(answer) << c.name;
    // Every row sets a system name, so without the privilege the first row already skips the whole
    // test.
    if (*answer == "skip") GTEST_SKIP() << "needs CAP_SYS_ADMIN for a UTS namespace";
    EXPECT_EQ(*answer, c.expected) << c.name;
  }
}

TEST(HostInfoCommands, EndpointIsTheLocalAddressOnPort7878) {
  const auto address = local_ip_address();
  const std::string endpoint = get_host_endpoint();
  if (address) {
    EXPECT_EQ(endpoint, *address + ":7878");
    EXPECT_TRUE(std::regex_match(endpoint, std::regex(R"(\d+\.\d+\.\d+\.\d+:7878)"))) << endpoint;
  } else {
    EXPECT_EQ(endpoint, "127.0.0.1:7878");
  }
}

TEST(HostInfoCommands, EndpointFallsBackToLoopbackWithoutANetwork) {
  const auto answer = run_in_child([] {
    // A new network namespace holds only a loopback interface that is still down, so no local
    // address can be found.
    if (::unshare(CLONE_NEWNET) != 0) return std::string("skip");
    return get_host_endpoint();
  });
  ASSERT_TRUE(answer);
  if (*answer == "skip") GTEST_SKIP() << "needs CAP_SYS_ADMIN for a network namespace";
  EXPECT_EQ(*answer, "127.0.0.1:7878");
}

}  // namespace
}  // namespace pellox
