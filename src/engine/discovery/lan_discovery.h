// One engine's LAN discovery state: what it announces and whether
// (DISCOVERY_SETTINGS, DISCOVERABLE), what it heard (DISCOVERED_DEVICES),
// whether its listener runs (DISCOVERY_LISTENER_STARTED), and the stop that
// ends its advertiser and listener tasks.
//
// The discovery commands reach it on runtime threads; the tasks on the
// runtime. The engine raises `stop` when it stops and keeps this object alive
// until its runtime has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/discovery/discovered_devices.h"
#include "engine/discovery/discovery_settings.h"
#include "engine/transport/link_stop.h"

namespace pellox {

struct LanDiscovery {
  DiscoverySettingsSlot discovery_settings;
  DeviceTable discovered_devices;
  // Whether an advertiser should run.
  std::atomic<bool> discoverable{false};
  // Whether a listener task is running.
  std::atomic<bool> discovery_listener_started{false};
  // Taken to switch `discoverable` together with the generation, never across
  // a network wait.
  std::mutex switch_mutex;
  // The generation of the newest advertiser; 0 before the first.
  std::atomic<std::uint64_t> newest_generation{0};
  LinkStop stop;
};

}  // namespace pellox
