// The host's registration with a relay: keeps the host reachable by its
// device ID and runs the host session on the relay connection once the relay
// pairs a viewer with it, one viewer at a time. Spawned by start_relay_host on
// the link's strand; only a raised LinkStop ends it.
//
// States: connecting -> (failed: pause, connecting) -> registering -> (failed:
// pause, connecting) -> registered, waiting for the viewer's first handshake
// byte -> host session -> pause -> connecting; any state -> ended on a stop.
// The host session runs inline, on the loop's strand.
#pragma once

#include <chrono>
#include <string>

#include <asio/awaitable.hpp>

#include "engine/transport/host_session.h"
#include "engine/transport/tcp_connect.h"

namespace pellox {

inline constexpr std::chrono::milliseconds kRelayRetryDelay{2000};
inline constexpr std::chrono::milliseconds kRelayReregisterDelay{1000};
inline constexpr std::chrono::milliseconds kRelayRegistrationHold{2000};

struct RelayHostOptions {
  std::string relay_address;  // "host:port"
  std::string device_id;      // the host's own ID
  std::string token;          // empty for none
  std::chrono::steady_clock::duration retry_delay = kRelayRetryDelay;
  // A relay that never answers the connect counts as unreachable after this,
  // and the loop tries again.
  std::chrono::steady_clock::duration connect_timeout = kConnectTimeout;
  std::chrono::steady_clock::duration reregister_delay = kRelayReregisterDelay;
  // A registration the relay keeps this long was made: its end is no refusal,
  // and the page hears of the next failure again.
  std::chrono::steady_clock::duration registration_hold = kRelayRegistrationHold;
  // From the viewer's first byte on, the same bounds as on the LAN: a
  // paired peer that goes quiet frees the one relayed viewer's place soon.
  std::chrono::milliseconds handshake_timeout = kHandshakeTimeout;
  std::chrono::milliseconds credentials_timeout = kCredentialsTimeout;
};

// Runs until `config.stop` is raised. Each paired viewer gets a host session
// with a fresh queue, peer id 0 in `config.peers` and the label "Pellox ID {}"
// with the host's own ID (the relay tells the host nothing of the viewer).
//
// A relay that ends the registration before any byte of a viewer's handshake
// arrives has refused it: that is a failed registration (retried after
// `retry_delay`), not a session, and one run of such failures warns the page
// once, like a relay that cannot be reached. A registration that held for
// `registration_hold` ends such a run, also when no viewer came. Before that
// first byte the loop waits as long as the relay keeps the registration: it
// cannot tell a viewer still to be paired from a paired one that sends
// nothing.
asio::awaitable<void> relay_host_loop(RelayHostOptions options, HostLinkConfig config);

}  // namespace pellox
