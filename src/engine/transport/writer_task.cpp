/*
 * Binds the drain loop to the secure channel: its waits and unsent limit act on the socket under
 * the write half.
 */
#include "engine/transport/writer_task.h"

#include <asio.hpp>

#include "engine/transport/link_socket.h"

namespace pellox {

asio::awaitable<void> wait_writable(SecureWriter& writer) {
  return writer.write_half().socket().async_wait(asio::socket_base::wait_write,
                                                 asio::use_awaitable);
}

void limit_unsent(SecureWriter& writer, std::size_t bytes) {
  // The socket argument selects another overload, so this does not call itself.
  limit_unsent(writer.write_half().socket(), bytes);
}

asio::awaitable<void> secure_writer(OutboundReceiver receiver, SecureWriter writer) {
  return drain_into(std::move(receiver), std::move(writer));
}

}  // namespace pellox
