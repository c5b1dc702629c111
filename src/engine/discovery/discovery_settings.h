// What this computer announces on the local network.
//
// The engine's DISCOVERY_SETTINGS is written by set_advertising (a page
// command on a runtime thread) and copied by the advertiser before each
// announcement; its lock is held for the copy only.
#pragma once

#include <mutex>
#include <string>

namespace pellox {

struct DiscoverySettings {
  std::string name;
  std::string device_id;
  bool password_protected = false;
  bool operator==(const DiscoverySettings&) const = default;
};

class DiscoverySettingsSlot {
 public:
  DiscoverySettings load() const {
    const std::lock_guard lock(mutex_);
    return settings_;
  }
  void store(DiscoverySettings settings) {
    const std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
  }

 private:
  mutable std::mutex mutex_;
  DiscoverySettings settings_;
};

}  // namespace pellox
