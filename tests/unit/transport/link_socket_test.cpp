#include "engine/transport/link_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <asio.hpp>

#include "support/loopback_pair.h"

#ifndef TCP_RTO_MAX_MS
#define TCP_RTO_MAX_MS 44
#endif

namespace pellox {
namespace {

int option(asio::ip::tcp::socket& socket, int level, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  EXPECT_EQ(::getsockopt(socket.native_handle(), level, name, &value, &size), 0);
  return value;
}

TEST(LinkSocket, BoundsUnsentDataAndEndsALinkWhosePeerVanished) {
  asio::io_context io;
  auto pair = test::make_loopback_pair(io);
  tune_link_socket(pair.client);
  asio::ip::tcp::socket& s = pair.client;
  EXPECT_EQ(option(s, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(option(s, IPPROTO_TCP, TCP_NOTSENT_LOWAT), 16 * 1024);
  // A second less than the link's 30 s: the system's timers of seconds fire late.
  EXPECT_EQ(option(s, IPPROTO_TCP, TCP_USER_TIMEOUT), 29000);
  EXPECT_EQ(option(s, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(option(s, IPPROTO_TCP, TCP_KEEPIDLE), 15);
  EXPECT_EQ(option(s, IPPROTO_TCP, TCP_KEEPINTVL), 5);
  EXPECT_EQ(option(s, IPPROTO_TCP, TCP_KEEPCNT), 3);
  // The other end is not touched.
  EXPECT_EQ(option(pair.server, SOL_SOCKET, SO_KEEPALIVE), 0);
}

// After a stretch of total loss the link is used again within two seconds
// of the path coming back, not after the system's backed-off retransmission.
TEST(LinkSocket, RetransmitsNoMoreThanTwoSecondsApart) {
  asio::io_context io;
  auto pair = test::make_loopback_pair(io);
  int system_ceiling = -1;
  socklen_t size = sizeof system_ceiling;
  if (::getsockopt(pair.client.native_handle(), IPPROTO_TCP, TCP_RTO_MAX_MS, &system_ceiling,
                   &size) != 0) {
    GTEST_SKIP() << "this kernel has no per-socket retransmission ceiling";
  }
  EXPECT_GT(system_ceiling, 2000);
  tune_link_socket(pair.client);
  EXPECT_EQ(option(pair.client, IPPROTO_TCP, TCP_RTO_MAX_MS), 2000);
}

}  // namespace
}  // namespace pellox
