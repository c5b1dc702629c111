/*
 * Sends a timestamped Ping at a steady interval and works out latency from the echoed time. The
 * loop ends when its timer wait fails or the queue is closed.
 */
#include "engine/transport/ping_loop.h"

#include <asio.hpp>

#include <asio/experimental/as_tuple.hpp>

#include "engine/wire/wire_codec.h"

namespace pellox {

std::uint64_t unix_time_ms(std::chrono::system_clock::time_point now) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch);
}

std::uint64_t unix_time_ms_now() { return unix_time_ms(std::chrono::system_clock::now()); }

std::uint64_t pong_latency_ms(std::uint64_t now_ms, std::uint64_t sent_ms) {
  // The wall clock can be set back: sent at 1000 and read at 990 gives 0, where the unsigned
  // subtraction would wrap.
  return now_ms >= sent_ms ? now_ms - sent_ms : 0;
}

asio::awaitable<void> ping_loop(OutboundQueue queue, std::chrono::steady_clock::duration interval,
                                OutboundKind kind) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(interval);
    auto [error] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    // as_tuple hands a cancelled wait back as an error, so the loop ends without an exception.
    if (error) co_return;
    const TransportMessage ping = msg::Ping{unix_time_ms_now()};
    if (queue.try_enqueue(encode_transport_message(ping), kind) == EnqueueResult::Closed) co_return;
  }
}

}  // namespace pellox
