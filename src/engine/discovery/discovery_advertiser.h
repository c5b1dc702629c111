// The advertiser: while this computer is discoverable and has a device ID,
// it broadcasts one announcement to 255.255.255.255:47808 per interval.
//
// set_advertising is called by the discovery command on a runtime thread
// (any thread will do); it spawns the advertiser task on the given executor
// and returns at once. Each start gets a new generation: an advertiser whose
// generation is no longer the newest ends at its next check, so switching
// off and on again quickly leaves one advertiser, and an advertiser that
// fails to open its socket turns discovery off only while it is the newest.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/ip/udp.hpp>

#include "engine/core/logger.h"
#include "engine/discovery/discovery_announcement.h"
#include "engine/discovery/lan_discovery.h"

namespace pellox {

struct AdvertiserOptions {
  std::chrono::milliseconds interval = kAnnounceInterval;
  // Where announcements leave from: any address, an ephemeral port.
  asio::ip::udp::endpoint source{asio::ip::address_v4::any(), 0};
  std::shared_ptr<Logger> log = console_logger();
};

// Stores name, ID and flag in the engine's DISCOVERY_SETTINGS (also when
// `visible` is false; the next announcement carries them), then switches
// DISCOVERABLE to `visible`, spawning a new advertiser on `runtime` when it
// goes from off to on. The discovery's stop ends the advertiser at once. The first announcement
// leaves as soon as its socket is open; turning discovery off takes effect at the advertiser's next
// check, within one interval.
void set_advertising(const asio::any_io_executor& runtime, LanDiscovery& discovery, bool visible,
                     std::string name, std::string device_id, bool password_protected,
                     AdvertiserOptions options = {});

}  // namespace pellox
