// The viewer's side of one connection: the direct road's TCP connect, then the
// session on the open stream (also a relay connection once paired): the
// initiator handshake, the credentials, the wait for the host's decision and
// the receive loop that turns every message into page events.
//
// A link starter spawns the task on the link's own strand; the session spawns
// its writer task and ping tick on the same strand. Everything it reports goes
// to the page as events; a raised LinkStop ends it silently wherever it waits.
//
// Phases (each may end the session; a stop ends any of them without an event):
//   connecting (direct road) -> handshaking -> awaiting the host's decision
//   -> streaming -> ended
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "engine/core/app_handle.h"
#include "engine/core/logger.h"
#include "engine/transport/host_session.h"
#include "engine/transport/link_stop.h"
#include "engine/transport/outbound_receiver.h"
#include "engine/transport/ping_loop.h"
#include "engine/transport/tcp_connect.h"

namespace pellox {

inline constexpr std::chrono::milliseconds kAuthResultTimeout{45000};
// A host's probe is answered once no more than this waits for the page (about
// one picture): so the host learns what the page has taken, not only the link.
inline constexpr std::size_t kPageTakenBound = 64 * 1024;
// How often a held answer looks again whether the page has caught up.
inline constexpr std::chrono::milliseconds kPageCatchUpPoll{10};

struct ViewerSessionOptions {
  std::shared_ptr<Logger> log = console_logger();
  std::chrono::steady_clock::duration auth_wait = kAuthResultTimeout;
  // The TCP connect, to the host (direct road) or to the relay.
  std::chrono::steady_clock::duration connect_timeout = kConnectTimeout;
  std::chrono::steady_clock::duration ping_interval = kPingInterval;
  // Called at admission: starts the clipboard watcher and makes the
  // incoming-file table (the same set-up as a host's link). None: clipboard
  // and file messages are dropped. Messages wait for the host's decision with
  // at most kPreAdmissionMessageCap bytes, later kAdmittedMessageCap.
  ViewerLinkSetup link_setup;
};

// The session on an open stream; owns the stream and closes it on return.
// `receiver` is the link's queue (drained by the writer task from admission
// on), `sender` a sending end of it for the session's own producers.
asio::awaitable<void> run_viewer_session(asio::ip::tcp::socket stream,
                                         std::shared_ptr<AppHandle> app, std::string password,
                                         OutboundReceiver receiver, OutboundQueue sender,
                                         LinkStop stop, ViewerSessionOptions options = {});

// The direct road: connects to `address` ("host:port"), then runs the session.
asio::awaitable<void> direct_viewer_connect(std::string address, std::string password,
                                            std::shared_ptr<AppHandle> app,
                                            OutboundReceiver receiver, OutboundQueue sender,
                                            LinkStop stop, ViewerSessionOptions options = {});

}  // namespace pellox
