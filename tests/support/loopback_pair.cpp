/*
 * Connects a client to a short-lived loopback listener and returns both ends.
 */
#include "loopback_pair.h"

#include <asio.hpp>

namespace pellox::test {

LoopbackPair make_loopback_pair(asio::io_context& io) {
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  asio::ip::tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  // One thread suffices: the kernel completes the connection before accept() is called.
  asio::ip::tcp::socket server = acceptor.accept();
  client.set_option(asio::ip::tcp::no_delay(true));
  server.set_option(asio::ip::tcp::no_delay(true));
  return LoopbackPair{std::move(client), std::move(server)};
}

}  // namespace pellox::test
