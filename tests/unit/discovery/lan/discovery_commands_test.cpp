// The discovery page commands over the real listener and advertiser, with
// the device ID, password and host name of a sandboxed user.
#include "app/discovery_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/pellox_id.h"
#include "app/unattended_password.h"
#include "engine/discovery/discovery_listener.h"
#include "engine/discovery/discovery_settings.h"
#include "support/user_dirs_sandbox.h"
#include "unit/discovery/lan/lan_fixture.h"

namespace pellox::testing {
namespace {

class DiscoveryCommands : public LanDiscovery {
 protected:
  DiscoveryCommands() { sandbox_.set("COMPUTERNAME", "Test Box"); }

  // The listed entry of `id` once it satisfies `matches`, as JSON.
  std::optional<nlohmann::ordered_json> wait_for_entry(
      const std::string& id, const std::function<bool(const nlohmann::ordered_json&)>& matches =
                                 [](const auto&) { return true; }) {
    std::optional<nlohmann::ordered_json> found;
    eventually([&] {
      for (const auto& entry : get_discovered_devices(runtime())) {
        if (entry["id"] == id && matches(entry)) found = entry;
      }
      return found.has_value();
    });
    return found;
  }

  UserDirsSandbox sandbox_;
};

TEST_F(DiscoveryCommands, AnnouncesTheDeviceIdAndTheAdvertisedName) {
  const std::string id = get_pellox_id();
  const std::vector<std::pair<std::string, std::string>> names = {
      {"Desk", "Desk"},      {"   ", "Test Box"},        {"", "Test Box"},   {"Desk ", "Desk "},
      {"My PC", "Test Box"}, {" \tMy PC  ", "Test Box"}, {"my pc", "my pc"}, {"My PC 2", "My PC 2"},
  };
  for (const auto& [given, announced] : names) {
    // Off and on again: a fresh advertiser announces at once.
    set_discoverable(runtime(), false, given);
    set_discoverable(runtime(), true, given);
    const auto entry = wait_for_entry(id, [&](const auto& e) { return e["name"] == announced; });
    ASSERT_TRUE(entry) << "'" << given << "' not announced as '" << announced << "'";
    EXPECT_EQ((*entry)["port"], 7878);
    EXPECT_EQ((*entry)["password_protected"], false);
  }
}

TEST_F(DiscoveryCommands, AnnouncementSaysWhetherAnUnattendedPasswordIsSet) {
  set_unattended_password("  s3cret ");
  set_discoverable(runtime(), true, "Desk");
  const auto entry = wait_for_entry(get_pellox_id());
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)["password_protected"], true);
  EXPECT_EQ(entry->dump().find("s3cret"), std::string::npos);
}

TEST_F(DiscoveryCommands, HiddenComputerStillSeesTheOthers) {
  set_discoverable(runtime(), false, "Desk");
  EXPECT_TRUE(DISCOVERY_LISTENER_STARTED.load());
  EXPECT_FALSE(DISCOVERABLE.load());
  const auto heard = eventually([&] {
    send_to_listener(R"({"id":"121212","name":"Peer","pw":true})");
    return !get_discovered_devices(runtime()).empty();
  });
  ASSERT_TRUE(heard);
  EXPECT_EQ(get_discovered_devices(runtime()).dump(),
            R"([{"id":"121212","name":"Peer","ip":"127.0.0.1","port":7878,)"
            R"("password_protected":true}])");
}

TEST_F(DiscoveryCommands, FirstListingIsEmptyAndStartsTheListener) {
  EXPECT_EQ(get_discovered_devices(runtime()).dump(), "[]");
  EXPECT_TRUE(DISCOVERY_LISTENER_STARTED.load());
  const auto heard = eventually([&] {
    send_to_listener(R"({"id":"343434","name":"Peer"})");
    return !get_discovered_devices(runtime()).empty();
  });
  EXPECT_TRUE(heard);
}

TEST_F(DiscoveryCommands, ListenerPortTakenByAnotherProgramIsTriedAgainOnEachCall) {
  {
    DatagramTap squatter;
    ASSERT_TRUE(squatter.open());
    ::testing::internal::CaptureStderr();
    for (int call = 0; call < 2; ++call) {
      EXPECT_EQ(get_discovered_devices(runtime()).dump(), "[]");
      ASSERT_TRUE(eventually([] { return !DISCOVERY_LISTENER_STARTED.load(); }));
    }
    set_discoverable(runtime(), false, "Desk");
    ASSERT_TRUE(eventually([] { return !DISCOVERY_LISTENER_STARTED.load(); }));
    const std::string errors = ::testing::internal::GetCapturedStderr();
    std::size_t failures = 0;
    for (auto at = errors.find("listener bind failed"); at != std::string::npos;
         at = errors.find("listener bind failed", at + 1)) {
      ++failures;
    }
    EXPECT_EQ(failures, 3u) << errors;
  }
  const auto heard = eventually([&] {
    send_to_listener(R"({"id":"565656"})");
    return !get_discovered_devices(runtime()).empty();
  });
  EXPECT_TRUE(heard);
}

TEST_F(DiscoveryCommands, OverlappingFirstCallsStartOneListener) {
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([this, i] {
      if (i % 2 == 0) {
        get_discovered_devices(runtime());
      } else {
        set_discoverable(runtime(), false, "Desk");
      }
    });
  }
  for (auto& caller : callers) caller.join();
  const auto heard = eventually([&] {
    send_to_listener(R"({"id":"787878"})");
    return !get_discovered_devices(runtime()).empty();
  });
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(heard);
  EXPECT_EQ(errors, "");
}

}  // namespace
}  // namespace pellox::testing
