/*
 * Checks the table of heard devices and its JSON form without sockets or waiting: the tests hand
 * their own time points to insert and to the listing call. Entries get in through insert; listing
 * returns them sorted by name and removes those eight seconds old or more. When the table is full,
 * insert makes room itself, dropping expired entries first and otherwise the one heard longest
 * ago. Small helpers reduce a listing to names or ids, keeping its order, so that sorting and
 * membership can be compared directly.
 */
#include "engine/discovery/discovered_devices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellox {
namespace {

using namespace std::chrono_literals;

const DiscoveryClock::time_point kStart = DiscoveryClock::time_point{} + 1000h;

DiscoveredDevice device(std::string id, std::string name = "Desk") {
  return {std::move(id), std::move(name), "127.0.0.1", 7878, false};
}

std::vector<std::string> names(const std::vector<DiscoveredDevice>& devices) {
  std::vector<std::string> out;
  for (const auto& d : devices) out.push_back(d.name);
  return out;
}

std::vector<std::string> ids(const std::vector<DiscoveredDevice>& devices) {
  std::vector<std::string> out;
  for (const auto& d : devices) out.push_back(d.id);
  return out;
}

TEST(DiscoveredDevices, ListsByNameBytesPrefixesFirst) {
  DeviceTable table;
  const std::vector<std::string> heard = {"Office PC", "alpha", "Émile", "Zed", "Office", "", "Z"};
  for (std::size_t i = 0; i < heard.size(); ++i) {
    table.insert(device("id-" + std::to_string(i), heard[i]), kStart);
  }
  // Bytes decide, not the alphabet: "Z" (0x5A) comes before "a" (0x61), and "É", which starts with
  // 0xC3 in UTF-8, comes last. The bytes have to compare as unsigned, or "É" would move to the
  // front.
  EXPECT_EQ(names(table.list_discovered_devices(kStart)),
            (std::vector<std::string>{"", "Office", "Office PC", "Z", "Zed", "alpha", "Émile"}));
}

TEST(DiscoveredDevices, EntryHeardUnderEightSecondsAgoStaysAndAtEightGoes) {
  DeviceTable table;
  table.insert(device("111111"), kStart);
  table.insert(device("222222"), kStart + 1s);
  // Both entries are named "Desk", so this also pins the order of equal names: by id here, which
  // is the order of insertion too. Their ages are 7.9 s and 6.9 s.
  EXPECT_EQ(ids(table.list_discovered_devices(kStart + 7900ms)),
            (std::vector<std::string>{"111111", "222222"}));
  // The first entry is now exactly 8 s old, the second 7 s: the limit itself already counts as
  // expired.
  EXPECT_EQ(ids(table.list_discovered_devices(kStart + 8s)), (std::vector<std::string>{"222222"}));
  EXPECT_EQ(table.size(), 1u);
  // Gone means gone, even for an earlier listing time.
  EXPECT_EQ(ids(table.list_discovered_devices(kStart)), (std::vector<std::string>{"222222"}));
  EXPECT_TRUE(table.list_discovered_devices(kStart + 9s).empty());
}

TEST(DiscoveredDevices, EntriesAgeOnlyWhenListed) {
  DeviceTable table;
  table.insert(device("111111"), kStart);
  table.insert(device("222222"), kStart + 1h);
  // At the second insert the first entry is an hour old, yet it stays: with room left, insert
  // removes nothing.
  EXPECT_EQ(table.size(), 2u);
}

TEST(DiscoveredDevices, LaterAnnouncementReplacesTheWholeEntryAndRefreshesIt) {
  DeviceTable table;
  table.insert({"111111", "Old", "127.0.0.1", 7878, true}, kStart);
  const DiscoveredDevice newer{"111111", "New", "127.0.0.2", 4464, false};
  table.insert(newer, kStart + 5s);
  // 12 s is past the limit for the first announcement but 7 s after the second, so the entry
  // survives only if its time was renewed. Name, address, port and flag all differ, which would
  // show a partial update.
  EXPECT_EQ(table.list_discovered_devices(kStart + 12s), std::vector<DiscoveredDevice>{newer});
}

TEST(DiscoveredDevices, FullTableDropsTheEntryHeardLongestAgo) {
  DeviceTable table;
  for (std::size_t i = 0; i < kMaxDiscoveredDevices; ++i) {
    table.insert(device("dev-" + std::to_string(i)), kStart + i * 1ms);
  }
  // A known ID is refreshed without dropping anyone; dev-0 is now the newest.
  table.insert(device("dev-0", "Renamed"), kStart + 1s);
  EXPECT_EQ(table.size(), kMaxDiscoveredDevices);
  // Nothing has expired after one second, so the oldest entry has to go. That is dev-1, heard at 1
  // ms, because dev-0 was renewed.
  table.insert(device("newcomer"), kStart + 1s);
  EXPECT_EQ(table.size(), kMaxDiscoveredDevices);
  const auto listed = ids(table.list_discovered_devices(kStart + 1s));
  EXPECT_EQ(std::ranges::count(listed, "newcomer"), 1);
  EXPECT_EQ(std::ranges::count(listed, "dev-0"), 1);
  EXPECT_EQ(std::ranges::count(listed, "dev-1"), 0);
  EXPECT_EQ(std::ranges::count(listed, "dev-2"), 1);
}

TEST(DiscoveredDevices, FullTableDropsExpiredEntriesBeforeLiveOnes) {
  DeviceTable table;
  for (std::size_t i = 0; i < kMaxDiscoveredDevices; ++i) {
    table.insert(device("dev-" + std::to_string(i)), i < 10 ? kStart : kStart + 9s);
  }
  table.insert(device("newcomer"), kStart + 9s);
  // The ten entries at kStart are 9 s old and leave together, not just one to make room: with 256
  // places, 256 - 10 + 1 = 247 remain.
  EXPECT_EQ(table.size(), kMaxDiscoveredDevices - 10 + 1);
  const auto listed = ids(table.list_discovered_devices(kStart + 9s));
  EXPECT_EQ(std::ranges::count(listed, "newcomer"), 1);
  EXPECT_EQ(std::ranges::count(listed, "dev-10"), 1);
}

TEST(DiscoveredDevices, JsonFormHasItsKeysInOrder) {
  const std::vector<DiscoveredDevice> devices = {
      {"123456789", "Desk \"1\"", "127.0.0.5", 7878, true}, {"654321", "", "127.0.0.1", 0, false}};
  // Comparing the dumped text pins the key order too; sorted keys would put "ip" before "name".
  EXPECT_EQ(discovered_devices_to_json(devices).dump(),
            R"([{"id":"123456789","name":"Desk \"1\"","ip":"127.0.0.5","port":7878,)"
            R"("password_protected":true},{"id":"654321","name":"","ip":"127.0.0.1","port":0,)"
            R"("password_protected":false}])");
  // An empty list has to be an empty array, not null.
  EXPECT_EQ(discovered_devices_to_json({}).dump(), "[]");
}

}  // namespace
}  // namespace pellox
