/*
 * Applies the link's TCP options to a socket by two routes: asio's typed options with their error
 * ignored, and a raw setsockopt helper that drops its result. A refused option therefore never
 * keeps the later ones from being set.
 */
#include "engine/transport/link_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

#include <asio.hpp>

// Linux 6.15 and later; the C library's headers may predate it.
#ifndef TCP_RTO_MAX_MS
#define TCP_RTO_MAX_MS 44
#endif

namespace pellox {
namespace {

void set_option(asio::ip::tcp::socket& socket, int level, int name, int value) {
  (void)::setsockopt(socket.native_handle(), level, name, &value, sizeof value);
}

}  // namespace

void tune_link_socket(asio::ip::tcp::socket& socket) {
  using std::chrono::seconds;
  asio::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  limit_unsent(socket, kLinkUnsentLimit);
  // 30000 ms less the 1000 ms margin gives the system 29000. This option counts in milliseconds
  // but the keep-alive times below count in seconds, so the chrono type of each constant has to
  // match its option.
  set_option(socket, IPPROTO_TCP, TCP_USER_TIMEOUT,
             static_cast<int>((kLinkUserTimeout - kLinkUserTimeoutMargin).count()));
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  set_option(socket, IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(kLinkKeepAliveIdle.count()));
  set_option(socket, IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(kLinkKeepAliveInterval.count()));
  set_option(socket, IPPROTO_TCP, TCP_KEEPCNT, kLinkKeepAliveProbes);
  set_option(socket, IPPROTO_TCP, TCP_RTO_MAX_MS, static_cast<int>(kLinkRetransmitCeiling.count()));
}

void limit_unsent(asio::ip::tcp::socket& socket, std::size_t bytes) {
  // The cap lets a caller only tighten the limit: 4096 stays 4096, while 65536 becomes 16384.
  set_option(socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT,
             static_cast<int>(std::min(bytes, kLinkUnsentLimit)));
}

}  // namespace pellox
