/*
 * Compares the host name and address lookups with answers the test sets up itself, so the result
 * does not hang on the machine's own network or name. A child moves into a new namespace,
 * configures it, then asks, in that order, and hands one string back. The words "skip" and "setup
 * failed" travel the same way as real answers, and the parent sorts them out.
 */
#include "platform/host_info.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>

#include "support/user_dirs_sandbox.h"

namespace pellox {
namespace {

using testing::run_in_child;

// Lets an empty optional cross from the child as text and be compared like an address.
constexpr const char* kNoAnswer = "(none)";

TEST(HostInfo, SystemHostNameIsTheKernelsName) {
  // A private UTS namespace lets the child set a name without touching the machine's.
  const auto answer = run_in_child([] {
    if (::unshare(CLONE_NEWUTS) != 0) return std::string("skip");
    const std::string name = "pellox-test-box";
    if (::sethostname(name.data(), name.size()) != 0) return std::string("skip");
    return system_host_name().value_or(kNoAnswer);
  });
  ASSERT_TRUE(answer);
  if (*answer == "skip") GTEST_SKIP() << "needs CAP_SYS_ADMIN for a UTS namespace";
  EXPECT_EQ(*answer, "pellox-test-box");
}

struct NetworkCase {
  const char* name;
  // Commands run inside a fresh, empty network namespace before the probe.
  const char* setup;
  const char* expected;
};

TEST(HostInfo, LocalAddressIsThatOfTheDefaultRouteInterface) {
  const NetworkCase cases[] = {
      {"no network at all", "true", kNoAnswer},
      {"loopback only", "ip link set lo up", kNoAnswer},
      {"a route to a subnet but no default route",
       "ip link set lo up && ip link add p0 type veth peer name p1 && "
       "ip addr add 10.99.0.7/24 dev p0 && ip link set p0 up && ip link set p1 up",
       kNoAnswer},
      {"a default route",
       "ip link set lo up && ip link add p0 type veth peer name p1 && "
       "ip addr add 10.99.0.7/24 dev p0 && ip link set p0 up && ip link set p1 up && "
       "ip route add default dev p0",
       "10.99.0.7"},
      {"the default route with the lower metric wins",
       "ip link add p0 type veth peer name p1 && ip link add q0 type veth peer name q1 && "
       "ip addr add 10.99.0.7/24 dev p0 && ip addr add 10.98.0.9/24 dev q0 && "
       "ip link set p0 up && ip link set p1 up && ip link set q0 up && ip link set q1 up && "
       "ip route add default dev p0 metric 200 && ip route add default dev q0 metric 100",
       "10.98.0.9"},
      {"a default route through loopback", "ip link set lo up && ip route add default dev lo",
       kNoAnswer},
  };
  for (const auto& c : cases) {
    // Each case has its own child and namespace, so links such as p0 can be created again in the
    // next case.
    const auto answer = run_in_child([&] {
      if (::unshare(CLONE_NEWNET) != 0) return std::string("skip");
      // The parentheses put the whole && chain under the redirection; without them only the last
      // command would be silenced.
      const std::string setup = std::string("(") + c.setup + ") >/dev/null 2>&1";
      // Matches no expected value, so a failed setup can't pass for a missing address.
      if (std::system(setup.c_str()) != 0) return std::string("setup failed");
      return local_ip_address().value_or(kNoAnswer);
    });
    ASSERT_TRUE(answer) << c.name;
    // Returns from the whole test, so later cases are not tried either.
    if (*answer == "skip") GTEST_SKIP() << "needs CAP_SYS_ADMIN for a network namespace";
    EXPECT_EQ(*answer, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace pellox
