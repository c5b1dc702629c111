#include "engine/transport/link_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <asio.hpp>

#include "support/loopback_pair.h"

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

}  // namespace
}  // namespace pellox
