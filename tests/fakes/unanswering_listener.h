// A TCP address on 127.0.0.1 that never answers a connect: a listening socket
// whose accept queue is full (backlog 0, one connection held and never
// accepted), so the kernel drops every further SYN and the connecting side
// waits as it would for a host that vanished from the network.
#pragma once

#include <cstdint>
#include <string>

#include <asio.hpp>

namespace pellox::test {

class UnansweringListener {
 public:
  explicit UnansweringListener(asio::io_context& io);

  std::string address() const;  // "127.0.0.1:{port}"

 private:
  asio::ip::tcp::acceptor acceptor_;
  asio::ip::tcp::socket held_;
};

}  // namespace pellox::test
