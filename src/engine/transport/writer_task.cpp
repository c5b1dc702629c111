#include "engine/transport/writer_task.h"

#include <asio.hpp>

namespace pellox {

asio::awaitable<void> secure_writer(OutboundReceiver receiver, SecureWriter writer) {
  return drain_into(std::move(receiver), std::move(writer));
}

}  // namespace pellox
