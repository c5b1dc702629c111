/*
 * Keeps the hosts heard lately, one entry per id, under one mutex. Expired entries go when a
 * listing is made or when a new id finds the table full, so size() may count some that have
 * expired. drop_expired takes no lock itself and relies on its caller's.
 */
#include "engine/discovery/discovered_devices.h"

#include <algorithm>

namespace pellox {

void DeviceTable::insert(DiscoveredDevice device, DiscoveryClock::time_point heard) {
  const std::lock_guard lock(mutex_);
  // A known id replaces its entry and needs no room; a new one in a full table first drops expired
  // entries, then, if still full, the one heard longest ago.
  if (!entries_.contains(device.id) && entries_.size() >= kMaxDiscoveredDevices) {
    drop_expired(heard);
    if (entries_.size() >= kMaxDiscoveredDevices) {
      entries_.erase(std::ranges::min_element(entries_, {},
                                              [](const auto& item) { return item.second.heard; }));
    }
  }
  std::string id = device.id;
  entries_.insert_or_assign(std::move(id), Entry{std::move(device), heard});
}

std::vector<DiscoveredDevice> DeviceTable::list_discovered_devices(DiscoveryClock::time_point now) {
  const std::lock_guard lock(mutex_);
  drop_expired(now);
  std::vector<DiscoveredDevice> devices;
  devices.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) devices.push_back(entry.device);
  // std::string compares as unsigned bytes: UTF-8 byte order.
  std::ranges::stable_sort(devices, {}, &DiscoveredDevice::name);
  return devices;
}

std::size_t DeviceTable::size() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

void DeviceTable::clear() {
  const std::lock_guard lock(mutex_);
  entries_.clear();
}

void DeviceTable::drop_expired(DiscoveryClock::time_point now) {
  // An entry aged exactly kDeviceExpiry is already dropped.
  std::erase_if(entries_,
                [now](const auto& item) { return now - item.second.heard >= kDeviceExpiry; });
}

}  // namespace pellox
