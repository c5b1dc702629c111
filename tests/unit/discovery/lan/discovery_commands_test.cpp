// The discovery page commands over the real listener and advertiser, with
// the device ID, password and host name of a sandboxed user.
#include "app/discovery_commands.h"

#include <asio.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/engine.h"
#include "app/pellox_id.h"
#include "app/unattended_password.h"
#include "engine/discovery/discovery_listener.h"
#include "engine/discovery/discovery_settings.h"
#include "fakes/recording_logger.h"
#include "support/test_engine.h"
#include "support/user_dirs_sandbox.h"
#include "unit/discovery/lan/lan_fixture.h"

namespace pellox::testing {
namespace {

// Puts the LAN fixture on top of a whole Engine: the two overrides hand it the engine's executor
// and discovery state, so fixture code that calls them works on the same state as the commands
// under test.
class DiscoveryCommands : public LanDiscovery {
 protected:
  // Members are built before this body runs, so the host name is set after the engine is
  // constructed but before a test issues its first command.
  DiscoveryCommands() { sandbox_.set("COMPUTERNAME", "Test Box"); }

  asio::any_io_executor runtime() override { return engine_->executor(); }
  pellox::LanDiscovery& discovery() override { return engine_->discovery; }

  // The listed entry of `id` once it satisfies `matches`, as JSON.
  std::optional<nlohmann::ordered_json> wait_for_entry(
      const std::string& id, const std::function<bool(const nlohmann::ordered_json&)>& matches =
                                 [](const auto&) { return true; }) {
    std::optional<nlohmann::ordered_json> found;
    // Each attempt lists afresh, and listing also starts the listener if it is not running. If no
    // entry matches before the retries end, the result stays empty.
    eventually([&] {
      for (const auto& entry : get_discovered_devices(*engine_)) {
        if (entry["id"] == id && matches(entry)) found = entry;
      }
      return found.has_value();
    });
    return found;
  }

  // Members are destroyed in reverse order, so the sandbox and the logger outlive the engine that
  // uses them.
  UserDirsSandbox sandbox_;
  std::shared_ptr<RecordingLogger> log_ = std::make_shared<RecordingLogger>();
  std::optional<Engine> engine_{std::in_place, test::test_engine_options(log_)};
};

TEST_F(DiscoveryCommands, AnnouncesTheDeviceIdAndTheAdvertisedName) {
  const std::string id = get_pellox_id();
  // A name that is blank, or that is "My PC" once trimmed, gives way to the host name. Others go
  // out untouched, trailing blank included, and the comparison is case-sensitive: "my pc" is kept.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"Desk", "Desk"},      {"   ", "Test Box"},        {"", "Test Box"},   {"Desk ", "Desk "},
      {"My PC", "Test Box"}, {" \tMy PC  ", "Test Box"}, {"my pc", "my pc"}, {"My PC 2", "My PC 2"},
  };
  for (const auto& [given, announced] : names) {
    // Off and on again: a fresh advertiser announces at once.
    set_discoverable(*engine_, false, given);
    set_discoverable(*engine_, true, given);
    // The id is the same in each round, so the entry may still carry the previous name; hence the
    // wait for the name as well.
    const auto entry = wait_for_entry(id, [&](const auto& e) { return e["name"] == announced; });
    ASSERT_TRUE(entry) << "'" << given << "' not announced as '" << announced << "'";
    EXPECT_EQ((*entry)["port"], 7878);
    EXPECT_EQ((*entry)["password_protected"], false);
  }
}

TEST_F(DiscoveryCommands, AnnouncementSaysWhetherAnUnattendedPasswordIsSet) {
  set_unattended_password("  s3cret ");
  set_discoverable(*engine_, true, "Desk");
  const auto entry = wait_for_entry(get_pellox_id());
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)["password_protected"], true);
  // The search leaves out the surrounding blanks, so it would find the password trimmed or
  // untrimmed.
  EXPECT_EQ(entry->dump().find("s3cret"), std::string::npos);
}

TEST_F(DiscoveryCommands, HiddenComputerStillSeesTheOthers) {
  set_discoverable(*engine_, false, "Desk");
  EXPECT_TRUE(engine_->discovery.discovery_listener_started.load());
  EXPECT_FALSE(engine_->discovery.discoverable.load());
  // The started flag can be up before the socket is bound, and a datagram sent before that is
  // lost, so sending is repeated. Repeats replace the same entry, which keeps the listing at one
  // device.
  const auto heard = eventually([&] {
    send_to_listener(R"({"id":"121212","name":"Peer","pw":true})");
    return !get_discovered_devices(*engine_).empty();
  });
  ASSERT_TRUE(heard);
  EXPECT_EQ(get_discovered_devices(*engine_).dump(),
            R"([{"id":"121212","name":"Peer","ip":"127.0.0.1","port":7878,)"
            R"("password_protected":true}])");
}

TEST_F(DiscoveryCommands, FirstListingIsEmptyAndStartsTheListener) {
  EXPECT_EQ(get_discovered_devices(*engine_).dump(), "[]");
  EXPECT_TRUE(engine_->discovery.discovery_listener_started.load());
  const auto heard = eventually([&] {
    send_to_listener(R"({"id":"343434","name":"Peer"})");
    return !get_discovered_devices(*engine_).empty();
  });
  EXPECT_TRUE(heard);
}

TEST_F(DiscoveryCommands, ListenerPortTakenByAnotherProgramIsTriedAgainOnEachCall) {
  {
    DatagramTap squatter;
    ASSERT_TRUE(squatter.open());
    for (int call = 0; call < 2; ++call) {
      EXPECT_EQ(get_discovered_devices(*engine_).dump(), "[]");
      // The failed bind clears the flag on the runtime, later than the call returns. Without this
      // wait the next call could find the flag still set and try nothing.
      ASSERT_TRUE(
          eventually([this] { return !engine_->discovery.discovery_listener_started.load(); }));
    }
    set_discoverable(*engine_, false, "Desk");
    ASSERT_TRUE(
        eventually([this] { return !engine_->discovery.discovery_listener_started.load(); }));
    const std::string errors = error_text(*log_);
    std::size_t failures = 0;
    for (auto at = errors.find("listener bind failed"); at != std::string::npos;
         at = errors.find("listener bind failed", at + 1)) {
      ++failures;
    }
    // Two listing calls and one set_discoverable call, with one failed bind each.
    EXPECT_EQ(failures, 3u) << errors;
  }
  // The squatter is closed at the end of its block, so the port is free. The first datagram may go
  // unheard, as it is the listing after it that starts the listener again.
  const auto heard = eventually([&] {
    send_to_listener(R"({"id":"565656"})");
    return !get_discovered_devices(*engine_).empty();
  });
  EXPECT_TRUE(heard);
}

TEST_F(DiscoveryCommands, OverlappingFirstCallsStartOneListener) {
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([this, i] {
      if (i % 2 == 0) {
        get_discovered_devices(*engine_);
      } else {
        set_discoverable(*engine_, false, "Desk");
      }
    });
  }
  for (auto& caller : callers) caller.join();
  const auto heard = eventually([&] {
    send_to_listener(R"({"id":"787878"})");
    return !get_discovered_devices(*engine_).empty();
  });
  const std::string errors = error_text(*log_);
  EXPECT_TRUE(heard);
  // A second listener would find the port taken and log a failed bind, so an empty error log
  // stands for a single start.
  EXPECT_EQ(errors, "");
}

}  // namespace
}  // namespace pellox::testing
