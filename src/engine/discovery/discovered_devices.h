// The hosts this computer has heard on the local network (an engine's
// DISCOVERED_DEVICES).
//
// The listener task inserts into it on a runtime thread; the listing runs in
// the page command that asks for it, on any thread. Each call holds the
// table's lock for its own work only.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/discovery/discovered_device.h"

namespace pellox {

using DiscoveryClock = std::chrono::steady_clock;

// An entry not heard for this long is dropped at the next listing.
inline constexpr std::chrono::seconds kDeviceExpiry{8};
// Room for this many hosts; beyond it, announcements from spoofed IDs would
// grow the table without bound.
inline constexpr std::size_t kMaxDiscoveredDevices = 256;

class DeviceTable {
 public:
  // Stores `device` under its ID, replacing any earlier entry for that ID.
  // A new ID while the table is full first drops the entries that have
  // expired at `heard`, then, when still full, the one heard longest ago.
  void insert(DiscoveredDevice device, DiscoveryClock::time_point heard);
  // Drops the entries heard kDeviceExpiry or more before `now`, then answers
  // the others sorted by name (bytes compared, stable).
  std::vector<DiscoveredDevice> list_discovered_devices(DiscoveryClock::time_point now);
  std::size_t size() const;
  void clear();

 private:
  struct Entry {
    DiscoveredDevice device;
    DiscoveryClock::time_point heard;
  };
  void drop_expired(DiscoveryClock::time_point now);

  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

}  // namespace pellox
