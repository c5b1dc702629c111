// The listener: records every announcement heard on UDP port 47808 in the
// engine's DISCOVERED_DEVICES, its own computer's included.
//
// start_discovery_listener is called by the discovery commands on runtime
// threads, possibly at the same time; the swap of DISCOVERY_LISTENER_STARTED
// makes sure that only one listener runs. The task runs on the given
// executor until its socket fails or the discovery's stop is raised, and
// clears the flag when it ends, so the next call starts a new one.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "engine/core/logger.h"
#include "engine/discovery/discovered_devices.h"
#include "engine/discovery/lan_discovery.h"

namespace pellox {

struct ListenerOptions {
  // When an announcement counts as heard.
  std::function<DiscoveryClock::time_point()> now = DiscoveryClock::now;
  std::shared_ptr<Logger> log = console_logger();
};

// Spawns the listener on `runtime` unless one is running already.
void start_discovery_listener(const asio::any_io_executor& runtime, LanDiscovery& discovery,
                              ListenerOptions options = {});

// The listener task itself: binds 0.0.0.0:47808 (without sharing the port),
// prints "[Pellox Discovery] listening on UDP 47808", then records each
// announcement that parses until a receive fails. A failed bind prints
// "[Pellox Discovery] listener bind failed: {error}" on the error output.
asio::awaitable<void> discovery_listener(LanDiscovery& discovery, ListenerOptions options = {});

}  // namespace pellox
