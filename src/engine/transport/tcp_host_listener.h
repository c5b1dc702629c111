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
#include "engine/transport/host_session.h"
#include "engine/transport/link_stop.h"
#include "engine/transport/waiting_connections.h"

namespace pellox {

// Enough places that a flood from a few dozen addresses, held to a few
// places each, leaves room for everyone else.
inline constexpr std::size_t kMaxWaitingConnections = 256;
inline constexpr std::size_t kMaxWaitingPerAddress = 4;
inline constexpr std::size_t kMaxPendingPrompts = 8;
inline constexpr std::chrono::milliseconds kAcceptRetryPause{100};
// The page hears that connections are being dropped at most this often; the
// console counts them for this long between its lines.
inline constexpr std::chrono::seconds kDropNoticeInterval{60};
inline constexpr std::chrono::seconds kDropSummaryInterval{10};

struct HostListenerOptions {
  // Per connection; the credentials wait starts when the handshake is done.
  std::chrono::milliseconds handshake_timeout = kHandshakeTimeout;
  std::chrono::milliseconds credentials_timeout = kCredentialsTimeout;
  // Connections not decided yet. None: kMaxWaitingConnections places, at
  // most kMaxWaitingPerAddress of them for one remote address.
  std::shared_ptr<WaitingConnections> waiting_slots;
  std::chrono::steady_clock::duration drop_notice_interval = kDropNoticeInterval;
  std::chrono::steady_clock::duration drop_summary_interval = kDropSummaryInterval;
  // Consent prompts waiting at once, when config.admission has none:
  // kMaxPendingPrompts, one per remote address.
  std::size_t max_prompts = kMaxPendingPrompts;
  // After an accept error that passes (no descriptors or memory for now, a
  // connection aborted before it was taken).
  std::chrono::milliseconds accept_retry_pause = kAcceptRetryPause;
  // Where each session's strand is made: the runtime's executor, so that sessions go on side by
  // side. None: the listener's own executor, which must then not be a strand.
  asio::any_io_executor session_executor;
  // Raised once the listener holds its address, or has failed to take it,
  // or has ended first: a start of sharing waits for it before the next
  // start may go.
  LinkStop ready;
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
