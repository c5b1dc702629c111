#include "fakes/unanswering_listener.h"

namespace pellox::test {

UnansweringListener::UnansweringListener(asio::io_context& io) : acceptor_(io), held_(io) {
  const asio::ip::tcp::endpoint any_port(asio::ip::address_v4::loopback(), 0);
  acceptor_.open(any_port.protocol());
  acceptor_.bind(any_port);
  acceptor_.listen(0);
  // Fills the accept queue; its handshake completes in the kernel at once.
  held_.connect(acceptor_.local_endpoint());
}

std::string UnansweringListener::address() const {
  return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
}

}  // namespace pellox::test
