// `secure_writer`: the writer task of one connection. It drains the
// connection's queue into the channel's writer until every sending end is gone
// and the queue is empty, until a write fails (silently: the session notices
// the broken link on its own read), or until its session cancels it. On
// return it drops the receiver, which closes the queue and discards what was
// left, and the writer, which shuts down the sending direction.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "engine/secure/secure_writer.h"
#include "engine/transport/outbound_receiver.h"

namespace pellox {

// Anything that writes one whole message with an awaitable
// write_secure_message whose result tests true on success: the channel's
// SecureWriter, or a stand-in in tests.
template <typename Writer>
concept SecureMessageWriter = requires(Writer& writer, std::span<const std::uint8_t> message) {
  write_secure_message(writer, message);
};

template <SecureMessageWriter Writer>
asio::awaitable<void> drain_into(OutboundReceiver receiver, Writer writer) {
  for (;;) {
    std::optional<std::vector<std::uint8_t>> message;
    try {
      message = co_await receiver.receive();
    } catch (const std::system_error&) {
      co_return;  // cancelled by the session
    }
    if (!message) co_return;
    auto written = co_await write_secure_message(writer, std::span<const std::uint8_t>(*message));
    if (!written) co_return;
  }
}

// Spawned by the session once the peer is admitted, on the connection's strand.
asio::awaitable<void> secure_writer(OutboundReceiver receiver, SecureWriter writer);

}  // namespace pellox
