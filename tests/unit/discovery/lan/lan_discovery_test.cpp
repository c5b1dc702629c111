// The advertiser and the listener over real sockets: broadcasts to
// 255.255.255.255:47808 loop back to the listener inside the namespace.
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <asio.hpp>

#include "engine/discovery/discovery_advertiser.h"
#include "engine/discovery/discovery_announcement.h"
#include "engine/discovery/discovery_listener.h"
#include "engine/discovery/discovery_settings.h"
#include "unit/discovery/lan/lan_fixture.h"

namespace pellox::testing {
namespace {

// The announcement interval, kept short for tests that wait for several announcements.
const AdvertiserOptions kQuick{50ms};

// An unreadable payload gives an empty string, which cannot be mistaken for a device, since
// parsing rejects empty ids.
std::string id_of(const Datagram& datagram) {
  const auto device = parse_announcement(datagram.payload, "127.0.0.1");
  return device ? device->id : std::string();
}

TEST_F(LanDiscovery, AnnouncedHostIsListedWithItsAddressPortAndPasswordFlag) {
  start_listener();
  set_advertising(runtime(), discovery(), true, "Office PC", "123456789", true, with_log(kQuick));
  const auto device = wait_for_device("123456789");
  ASSERT_TRUE(device) << "no announcement heard";
  EXPECT_EQ(device->name, "Office PC");
  EXPECT_EQ(device->port, 7878);
  EXPECT_TRUE(device->password_protected);
  asio::error_code error;
  const auto sender = asio::ip::make_address_v4(device->ip, error);
  EXPECT_FALSE(error) << device->ip;
  EXPECT_FALSE(sender.is_unspecified());
}

TEST_F(LanDiscovery, AdvertiserBroadcastsTheAnnouncementBytesEveryInterval) {
  // The tap takes the listener's own port, so no listener runs in this test. It is opened before
  // advertising starts so that the first announcement is caught.
  DatagramTap tap;
  ASSERT_TRUE(tap.open());
  set_advertising(runtime(), discovery(), true, R"(Tom's "PC" \ 1)", "123456789", false,
                  with_log(kQuick));
  const std::string expected =
      R"({"id":"123456789","name":"Tom's \"PC\" \\ 1","port":7878,"pw":false})";
  for (int i = 0; i < 3; ++i) {
    const auto datagram = tap.next();
    ASSERT_TRUE(datagram) << "announcement " << i << " missing";
    EXPECT_EQ(datagram->payload, expected);
  }
}

TEST_F(LanDiscovery, NamesWithQuotesAndControlCharactersReachTheListenerIntact) {
  start_listener();
  // JSON forbids raw control characters inside strings. Left unescaped, the newline, the tab or
  // 0x01 would get the datagram ignored and the wait would run out.
  const std::string name = "Quote\" back\\slash\nline\ttab\x01";
  set_advertising(runtime(), discovery(), true, name, "222222", false, with_log(kQuick));
  const auto device = wait_for_device("222222");
  ASSERT_TRUE(device) << "announcement not heard: not valid JSON?";
  EXPECT_EQ(device->name, name);
}

TEST_F(LanDiscovery, EntryHeardUnderEightSecondsAgoIsListedAndAtEightIsGone) {
  start_listener();
  // With an hour between announcements, no second one can renew the entry while its age is being
  // tested.
  set_advertising(runtime(), discovery(), true, "Desk", "333333", false,
                  with_log(AdvertiserOptions{1h}));
  ASSERT_TRUE(wait_for_device("333333"));
  // Taken after the entry was seen, so the entry is a little older than this. The 7.9 s check
  // therefore leaves 100 ms for that delay, while at 8 s the entry is expired for certain.
  const auto heard = now();
  EXPECT_TRUE(find_device(discovery().discovered_devices.list_discovered_devices(heard + 7900ms),
                          "333333"));
  EXPECT_FALSE(
      find_device(discovery().discovered_devices.list_discovered_devices(heard + 8s), "333333"));
  // The size is read from the table itself, so the entry was removed and not merely left out of
  // the listing.
  EXPECT_EQ(discovery().discovered_devices.size(), 0u);
}

TEST_F(LanDiscovery, LaterAnnouncementReplacesNameAddressPortAndFlag) {
  start_listener();
  send_to_listener(R"({"id":"444444","name":"Old","port":7878,"pw":true})", "127.0.0.1");
  ASSERT_TRUE(wait_for_device("444444"));
  // The second datagram has no "pw", which must reset the flag to false instead of keeping the old
  // true. The port becomes 70000 - 65536 = 4464.
  send_to_listener(R"({"id":"444444","name":"New","port":70000})", "127.0.0.2");
  // The old entry has the same id, so waiting for the id alone could return it before the new
  // datagram is read.
  const auto device = wait_for_device("444444", [](const auto& d) { return d.name == "New"; });
  ASSERT_TRUE(device);
  EXPECT_EQ(*device, (DiscoveredDevice{"444444", "New", "127.0.0.2", 4464, false}));
  // Entries are told apart by id, so a new sender address does not add a second one.
  EXPECT_EQ(discovery().discovered_devices.list_discovered_devices(now()).size(), 1u);
}

TEST_F(LanDiscovery, ListingIsSortedByNameBytes) {
  start_listener();
  const std::vector<std::string> names = {"Office PC", "alpha", "Émile", "Zed", "Office"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    send_to_listener(nlohmann::json{{"id", "id-" + std::to_string(i)}, {"name", names[i]}}.dump());
  }
  // The datagrams are read on the runtime, so the order is compared only after all five have
  // arrived.
  ASSERT_TRUE(eventually([&] {
    return discovery().discovered_devices.list_discovered_devices(now()).size() == names.size();
  }));
  std::vector<std::string> listed;
  for (const auto& device : discovery().discovered_devices.list_discovered_devices(now()))
    listed.push_back(device.name);
  EXPECT_EQ(listed, (std::vector<std::string>{"Office", "Office PC", "Zed", "alpha", "Émile"}));
}

struct ParseRow {
  std::string datagram;
  // None: ignored.
  std::optional<DiscoveredDevice> entry;
};

// Accepted rows share the id "row", so one lookup serves them all. The long run of braces is
// invalid JSON and far bigger than the others; the marker sent after it shows that the listener
// goes on reading.
TEST_F(LanDiscovery, ListenerRecordsDatagramsAsTheParseRulesSay) {
  start_listener();
  const auto entry = [](std::string name, std::uint16_t port, bool pw) {
    return DiscoveredDevice{"row", std::move(name), "127.0.0.1", port, pw};
  };
  const std::vector<ParseRow> rows = {
      {R"({"id":"row","name":"Desk","port":7878,"pw":true})", entry("Desk", 7878, true)},
      {R"({"id":123456,"name":"Desk"})", std::nullopt},
      {R"({"id":"","name":"Desk"})", std::nullopt},
      {R"({"name":"Desk"})", std::nullopt},
      {R"({"id":"row"})", entry("Pellox device", 7878, false)},
      {R"({"id":"row","name":""})", entry("", 7878, false)},
      {R"({"id":"row","port":70000})", entry("Pellox device", 4464, false)},
      {R"({"id":"row","port":"7000"})", entry("Pellox device", 7878, false)},
      {R"({"id":"row","port":-5})", entry("Pellox device", 7878, false)},
      {R"({"id":"row","port":7000.5})", entry("Pellox device", 7878, false)},
      {R"({"id":"row","pw":1})", entry("Pellox device", 7878, false)},
      {"{\"id\":\"row\",\"name\":\"Desk\"}  \n", entry("Desk", 7878, false)},
      {R"({"id":"row","name":"Desk"}junk)", std::nullopt},
      {"not json", std::nullopt},
      {std::string(3000, '{'), std::nullopt},
  };
  for (const ParseRow& row : rows) {
    // Without this, an entry left by an earlier row could pass for the result of an ignored
    // datagram.
    discovery().discovered_devices.clear();
    send_to_listener(row.datagram);
    // Datagrams are taken in order: once this one is listed, the row's was read.
    send_to_listener(R"({"id":"zz-after-row"})");
    ASSERT_TRUE(wait_for_device("zz-after-row")) << row.datagram;
    EXPECT_EQ(find_device(discovery().discovered_devices.list_discovered_devices(now()), "row"),
              row.entry)
        << row.datagram;
    // The marker accounts for one entry. The count also catches a datagram recorded under some
    // other id, such as the number 123456 turned into a string, which the lookup of "row" would
    // miss.
    EXPECT_EQ(discovery().discovered_devices.list_discovered_devices(now()).size(),
              row.entry ? 2u : 1u)
        << row.datagram;
  }
}

TEST_F(LanDiscovery, TableKeepsTheNewest256Hosts) {
  // Every announcement is heard a millisecond after the one before.
  const auto ticks = std::make_shared<std::atomic<int>>(0);
  const auto base = now();
  // fetch_add returns the value before the addition, so successive calls give base, base + 1 ms,
  // base + 2 ms and so on.
  start_listener({[ticks, base] { return base + ticks->fetch_add(1) * 1ms; }});
  constexpr int kHosts = 300;
  // In batches small enough for the socket's buffer; each batch waits for its last host.
  for (int batch = 0; batch < kHosts; batch += 50) {
    for (int i = batch; i < batch + 50; ++i)
      send_to_listener(R"({"id":"dev-)" + std::to_string(i) + R"("})");
    const std::string last = "dev-" + std::to_string(batch + 49);
    ASSERT_TRUE(eventually([&] {
      // Listed at base, not at the current time: the entries are stamped at base or later, so none
      // can expire however slowly the test runs.
      return find_device(discovery().discovered_devices.list_discovered_devices(base), last)
          .has_value();
    })) << last
        << " not heard (was the listener up?)";
  }
  const auto listed = discovery().discovered_devices.list_discovered_devices(base);
  ASSERT_EQ(listed.size(), kMaxDiscoveredDevices);
  // 300 hosts for 256 places: the 44 oldest, dev-0 to dev-43, are pushed out and dev-44 is the
  // first to remain.
  EXPECT_FALSE(find_device(listed, "dev-0"));
  EXPECT_FALSE(find_device(listed, "dev-43"));
  EXPECT_TRUE(find_device(listed, "dev-44"));
  EXPECT_TRUE(find_device(listed, "dev-299"));
}

TEST_F(LanDiscovery, EmptyIdSendsNothingUntilAnIdIsStored) {
  DatagramTap tap;
  ASSERT_TRUE(tap.open());
  set_advertising(runtime(), discovery(), true, "Desk", "", false,
                  with_log(AdvertiserOptions{20ms}));
  // 300 ms spans about fifteen intervals of 20 ms, so silence here is not just an announcement yet
  // to come.
  EXPECT_FALSE(tap.next(300ms)) << "an announcement without an ID left";
  EXPECT_TRUE(discovery().discoverable.load());
  // Already on: no new advertiser, the running one picks the ID up.
  set_advertising(runtime(), discovery(), true, "Desk", "555555", false,
                  with_log(AdvertiserOptions{20ms}));
  const auto datagram = tap.next();
  ASSERT_TRUE(datagram) << "the advertiser stopped while the ID was empty";
  EXPECT_EQ(datagram->payload, R"({"id":"555555","name":"Desk","port":7878,"pw":false})");
}

TEST_F(LanDiscovery, SwitchingOffEndsTheAdvertiser) {
  DatagramTap tap;
  ASSERT_TRUE(tap.open());
  set_advertising(runtime(), discovery(), true, "Desk", "666666", false, with_log(kQuick));
  // Waiting for one announcement makes sure the advertiser is running before it is switched off.
  ASSERT_TRUE(tap.next());
  set_advertising(runtime(), discovery(), false, "Desk", "666666", false, with_log(kQuick));
  // At most the one announcement already under way, then nothing.
  if (tap.next(200ms)) {
    EXPECT_FALSE(tap.next(300ms)) << "still announcing after being switched off";
  }
}

TEST_F(LanDiscovery, QuickOffAndOnLeavesOneAdvertiser) {
  DatagramTap tap;
  ASSERT_TRUE(tap.open());
  set_advertising(runtime(), discovery(), true, "Desk", "777777", false, with_log(kQuick));
  // The source port identifies the sender: the old advertiser and the new one use sockets of their
  // own.
  const auto first = tap.next();
  ASSERT_TRUE(first);
  set_advertising(runtime(), discovery(), false, "Desk", "777777", false, with_log(kQuick));
  // Off and on follow each other without a pause, so the old advertiser may not have looked in
  // between. One that checked just the on/off state would find it on again and keep announcing.
  set_advertising(runtime(), discovery(), true, "Desk", "777777", false, with_log(kQuick));
  // Past the old advertiser's next check: three from the new one (two intervals).
  std::uint16_t new_port = 0;
  // Datagrams from the old port are skipped without being counted. Three from the new port span
  // two intervals, about 100 ms, so the old advertiser's 50 ms wait has ended by then.
  for (int from_new = 0; from_new < 3;) {
    const auto datagram = tap.next();
    ASSERT_TRUE(datagram);
    if (datagram->source_port != first->source_port) {
      new_port = datagram->source_port;
      ++from_new;
    }
  }
  std::set<std::uint16_t> senders;
  for (int i = 0; i < 8; ++i) {
    const auto datagram = tap.next();
    ASSERT_TRUE(datagram);
    senders.insert(datagram->source_port);
  }
  // A leftover advertiser would add its own port to the set within these eight datagrams.
  EXPECT_EQ(senders, std::set<std::uint16_t>{new_port});
}

TEST_F(LanDiscovery, AdvertiserThatCannotBindSwitchesDiscoveryOffAndSaysWhy) {
  DatagramTap tap;
  ASSERT_TRUE(tap.open());
  // The announcements' own port, held by the tap, cannot be a source.
  AdvertiserOptions taken = kQuick;
  taken.source = {asio::ip::address_v4::any(), DISCOVERY_PORT};
  set_advertising(runtime(), discovery(), true, "Desk", "888888", false, with_log(taken));
  // set_advertising returns before the bind is tried, so the switch goes off a little later, on
  // the runtime.
  const bool switched_off = eventually([this] { return !discovery().discoverable.load(); });
  const std::string errors = error_text(*log_);
  ASSERT_TRUE(switched_off);
  // The log line ends in the system's own text for the error, so the expected wording is that of
  // Linux.
  EXPECT_NE(errors.find("[Pellox Discovery] advertiser bind failed: Address already in use\n"),
            std::string::npos)
      << errors;
  // A later switch on starts a new advertiser.
  set_advertising(runtime(), discovery(), true, "Desk", "888888", false, with_log(kQuick));
  const auto datagram = tap.next();
  ASSERT_TRUE(datagram);
  EXPECT_EQ(id_of(*datagram), "888888");
}

TEST_F(LanDiscovery, FailedBindOfAnOlderAdvertiserLeavesANewerSwitchOn) {
  DatagramTap tap;
  ASSERT_TRUE(tap.open());
  AdvertiserOptions taken = kQuick;
  taken.source = {asio::ip::address_v4::any(), DISCOVERY_PORT};
  // Both switches happen before either advertiser runs: the runtime is held up.
  std::promise<void> release;
  const std::shared_future<void> held = release.get_future().share();
  // Each task blocks one thread until release is set. This holds up the whole runtime only while
  // it has no more than two threads; with more, the first advertiser could run early.
  for (int thread = 0; thread < 2; ++thread) asio::post(runtime(), [held] { held.wait(); });
  // This advertiser will fail to bind, but only after the last call has switched discovery on
  // again. Its failure must not clear a switch that now belongs to the newer advertiser.
  set_advertising(runtime(), discovery(), true, "Desk", "999999", false, with_log(taken));
  set_advertising(runtime(), discovery(), false, "Desk", "999999", false, with_log(taken));
  set_advertising(runtime(), discovery(), true, "Desk", "999999", false, with_log(kQuick));
  release.set_value();
  for (int i = 0; i < 3; ++i) {
    const auto datagram = tap.next();
    ASSERT_TRUE(datagram) << "the newer advertiser was switched off";
    EXPECT_EQ(id_of(*datagram), "999999");
  }
  const std::string errors = error_text(*log_);
  // Shows that the older advertiser did run and fail; otherwise the checks on the newer one would
  // prove nothing.
  EXPECT_NE(errors.find("advertiser bind failed"), std::string::npos) << errors;
  EXPECT_TRUE(discovery().discoverable.load());
}

TEST_F(LanDiscovery, ListenerThatCannotBindClearsItsFlagAndTheNextStartRetries) {
  {
    DatagramTap squatter;
    ASSERT_TRUE(squatter.open());
    start_discovery_listener(runtime(), discovery(), listener_options());
    // The start call returns before the bind has failed, so the flag has to be waited for. Once it
    // is clear, a later start may try again.
    const bool cleared =
        eventually([this] { return !discovery().discovery_listener_started.load(); });
    const std::string errors = error_text(*log_);
    ASSERT_TRUE(cleared);
    EXPECT_NE(errors.find("[Pellox Discovery] listener bind failed: Address already in use\n"),
              std::string::npos)
        << errors;
  }
  // The squatter's block has ended and freed the port, so this start can succeed.
  start_listener();
  const std::string output = console_text(*log_);
  EXPECT_NE(output.find("[Pellox Discovery] listening on UDP 47808\n"), std::string::npos)
      << output;
  EXPECT_TRUE(discovery().discovery_listener_started.load());
}

TEST_F(LanDiscovery, SecondStartWhileListeningBindsNothing) {
  start_listener();
  // The flag is already set, so these calls must do nothing. A further bind would find the port
  // taken and leave a line in the error log.
  start_discovery_listener(runtime(), discovery(), listener_options());
  start_discovery_listener(runtime(), discovery(), listener_options());
  // Hearing a datagram after the extra starts shows that the first listener was left running.
  send_to_listener(R"({"id":"still-here"})");
  const bool heard = wait_for_device("still-here").has_value();
  const std::string errors = error_text(*log_);
  EXPECT_TRUE(heard);
  EXPECT_EQ(errors, "");
}

}  // namespace
}  // namespace pellox::testing
