// `secure_writer`: the writer task of one connection. It drains the
// connection's queue into the channel's writer, telling the queue what each
// write carried (the video budget), until every sending end is gone
// and the queue is empty, until a write fails (silently: the session notices
// the broken link on its own read), or until its session cancels it. On
// return it drops the receiver, which closes the queue and discards what was
// left, and the writer, which shuts down the sending direction.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "engine/secure/secure_writer.h"
#include "engine/transport/link_socket.h"
#include "engine/transport/outbound_receiver.h"

namespace pellox {

// Anything that writes one whole message with an awaitable
// write_secure_message whose result tests true on success, waits with an
// awaitable wait_writable (throwing std::system_error when cancelled or when
// the connection failed) until its connection takes more, and with
// limit_unsent sets how much unsent data counts as taking no more: the
// channel's SecureWriter, or a stand-in in tests.
template <typename Writer>
concept SecureMessageWriter = requires(Writer& writer, std::span<const std::uint8_t> message,
                                       std::size_t bytes) {
  write_secure_message(writer, message);
  wait_writable(writer);
  limit_unsent(writer, bytes);
};

template <SecureMessageWriter Writer>
asio::awaitable<void> drain_into(OutboundReceiver receiver, Writer writer) {
  // Set on the socket with the link's other options.
  std::size_t unsent_limit = kLinkUnsentLimit;
  for (;;) {
    // The next message is taken only once the socket takes more, so while the
    // link is busy it waits in the queue, where a key frame can replace it.
    std::optional<SharedBytes> message;
    try {
      co_await wait_writable(writer);
      message = co_await receiver.receive();
    } catch (const std::system_error&) {
      co_return;  // cancelled by the session, or the connection failed
    }
    if (!message) co_return;
    auto written = co_await write_secure_message(writer, message->span());
    if (!written) co_return;
    // The socket holds little unsent (see tune_link_socket), so the writes
    // go at the link's pace: this is what the link drains.
    receiver.record_written(message->size());
    // A Pong waits behind what the system holds unsent: on a path measured
    // slow end to end, keep that to a few tens of milliseconds of it.
    const std::size_t limit =
        std::min(receiver.unsent_bound().value_or(kLinkUnsentLimit), kLinkUnsentLimit);
    if (limit != unsent_limit) {
      limit_unsent(writer, limit);
      unsent_limit = limit;
    }
  }
}

// Until the channel's socket counts as writable.
asio::awaitable<void> wait_writable(SecureWriter& writer);
void limit_unsent(SecureWriter& writer, std::size_t bytes);

// Spawned by the session once the peer is admitted, on the connection's strand.
asio::awaitable<void> secure_writer(OutboundReceiver receiver, SecureWriter writer);

}  // namespace pellox
