// The TCP host listener: lets viewers on the network reach a sharing host.
// It binds the listen address, numbers each accepted connection from 0 and
// runs one host session per connection on a strand of its own, so sessions
// go on side by side on the runtime's threads while each keeps its order.
//
// Started once per sharing by the LAN link starter as a task of the runtime;
// it ends when the bind fails, when accepting fails for good, or when the
// link's stop is raised (then the listening socket is closed at once and the
// port is free again).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "engine/core/host_port.h"
#include "engine/transport/admission_slots.h"
#include "engine/transport/host_session.h"
#include "engine/transport/waiting_connections.h"

namespace pellox {

inline constexpr std::size_t MAX_WAITING_CONNECTIONS = 32;
inline constexpr std::size_t MAX_WAITING_PER_ADDRESS = 4;
inline constexpr std::chrono::milliseconds HANDSHAKE_TIMEOUT{5000};
inline constexpr std::size_t MAX_PENDING_PROMPTS = 8;
inline constexpr std::chrono::milliseconds ACCEPT_RETRY_PAUSE{100};
// The page hears that connections are being dropped at most this often.
inline constexpr std::chrono::seconds DROP_NOTICE_INTERVAL{60};

struct HostListenerOptions {
  // Per connection; the credentials wait starts when the handshake is done.
  std::chrono::milliseconds handshake_timeout = HANDSHAKE_TIMEOUT;
  std::chrono::milliseconds credentials_timeout = CREDENTIALS_TIMEOUT;
  // Connections not decided yet. None: MAX_WAITING_CONNECTIONS places, at
  // most MAX_WAITING_PER_ADDRESS of them for one remote address.
  std::shared_ptr<WaitingConnections> waiting_slots;
  std::chrono::steady_clock::duration drop_notice_interval = DROP_NOTICE_INTERVAL;
  // Consent prompts waiting at once, when config.admission has none: MAX_PENDING_PROMPTS.
  std::size_t max_prompts = MAX_PENDING_PROMPTS;
  // After an accept error that passes (no descriptors or memory for now, a
  // connection aborted before it was taken).
  std::chrono::milliseconds accept_retry_pause = ACCEPT_RETRY_PAUSE;
};

// `listen_address` is "ip:port" (the hosting command passes "0.0.0.0:7878")
// or a name with a port; every address it resolves to is tried in turn.
asio::awaitable<void> host_listener(std::string listen_address, HostLinkConfig config,
                                    HostListenerOptions options = {});

// One accepted connection's task: its session to the end, then the
// "session ended" line.
asio::awaitable<void> serve_viewer_connection(asio::ip::tcp::socket stream,
                                              asio::ip::tcp::endpoint remote, std::uint64_t peer_id,
                                              HostLinkConfig config, OutboundChannel queue,
                                              HostSessionLimits limits);

}  // namespace pellox
