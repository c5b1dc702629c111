// Two connected TCP sockets on 127.0.0.1, for tests that need a real
// connection. Made synchronously, before the io_context runs.
#pragma once

#include <asio.hpp>

namespace pellox::test {

struct LoopbackPair {
  asio::ip::tcp::socket client;
  asio::ip::tcp::socket server;
};

LoopbackPair make_loopback_pair(asio::io_context& io);

}  // namespace pellox::test
