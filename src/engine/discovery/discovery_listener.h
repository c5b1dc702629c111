// The listener: records every announcement heard on UDP port 47808 in
// DISCOVERED_DEVICES, its own computer's included.
//
// start_discovery_listener is called by the discovery commands on runtime
// threads, possibly at the same time; the swap of DISCOVERY_LISTENER_STARTED
// makes sure that only one listener runs. The task runs on the given
// executor until its socket fails and clears the flag when it ends, so the
// next call starts a new one.
#pragma once

#include <atomic>
#include <functional>

#include <asio.hpp>

#include "engine/discovery/discovered_devices.h"

namespace pellox {

// Whether a listener task is running; false at start.
extern std::atomic<bool> DISCOVERY_LISTENER_STARTED;

struct ListenerOptions {
  // When an announcement counts as heard.
  std::function<DiscoveryClock::time_point()> now = DiscoveryClock::now;
};

// Spawns the listener on `runtime` unless one is running already.
void start_discovery_listener(const asio::any_io_executor& runtime, ListenerOptions options = {});

// The listener task itself: binds 0.0.0.0:47808 (without sharing the port),
// prints "[Pellox Discovery] listening on UDP 47808", then records each
// announcement that parses until a receive fails. A failed bind prints
// "[Pellox Discovery] listener bind failed: {error}" on the error output.
asio::awaitable<void> discovery_listener(ListenerOptions options = {});

}  // namespace pellox
