#include "engine/transport/relay_host.h"

#include <asio.hpp>

#include <array>
#include <asio/experimental/as_tuple.hpp>
#include <optional>
#include <utility>

#include "engine/core/host_log.h"
#include "engine/secure/connection_halves.h"
#include "engine/transport/link_socket.h"
#include "engine/transport/relay_hello.h"
#include "engine/transport/tcp_connect.h"

namespace pellox {
namespace {

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

// Waits until the relay forwards the first byte of a viewer's handshake,
// without taking it from the stream. Fails when the relay ends the
// connection first.
asio::awaitable<std::expected<void, std::string>> wait_for_first_byte(
    asio::ip::tcp::socket& relay) {
  std::array<std::uint8_t, 1> byte{};
  auto [error, count] =
      co_await relay.async_receive(asio::buffer(byte), asio::socket_base::message_peek,
                                   asio::experimental::as_tuple(asio::use_awaitable));
  if (error) co_return std::unexpected(read_error_text(error));
  if (count == 0) co_return std::unexpected(std::string("early eof"));
  co_return std::expected<void, std::string>{};
}

// The once-flags of one loop. A run of failures (unreachable or refused)
// warns the page once; it ends when a registration holds, or when a connect
// succeeds after the relay was unreachable.
struct RelayNotices {
  AppHandle& app;
  Logger& log;
  const std::string& relay_address;
  bool warned = false;
  bool announced = false;
  bool last_refused = false;

  void unreachable(const std::string& error) {
    log.error("[Pellox Tcp] relay connect " + relay_address + " failed: " + error);
    last_refused = false;
    if (warned) return;
    warned = true;
    emit_host_log(app, "relay " + relay_address + " unreachable (" + error +
                           ") — internet-by-ID needs the relay running there; retrying…");
  }
  void connected() {
    if (!last_refused) warned = false;
  }
  void refused(const std::string& error) {
    log.error("[Pellox Tcp] relay register failed: " + error);
    last_refused = true;
    if (warned) return;
    warned = true;
    emit_host_log(app, "relay registration rejected: " + error);
  }
  void registered(const std::string& device_id) {
    if (!announced) {
      announced = true;
      emit_host_log(app, "✓ registered with relay " + relay_address +
                             " — reachable by your ID over the internet");
    }
    log.info("[Pellox Tcp] Registered with relay as host id=" + device_id + ", waiting for viewer");
  }
  void paired() {
    last_refused = false;
    warned = false;
  }
  // The relay kept the registration and has now ended it: not a refusal, so
  // the page hears of whatever fails next.
  void held_then_lost(const std::string& error) {
    log.error("[Pellox Tcp] relay register failed: " + error);
    paired();
  }
};

}  // namespace

asio::awaitable<void> relay_host_loop(RelayHostOptions options, HostLinkConfig config) {
  const LinkStop stop = config.stop;
  RelayNotices notices{*config.app, *config.log, options.relay_address};
  while (!stop.is_raised()) {
    auto connected = co_await connect_tcp(options.relay_address, stop, options.connect_timeout);
    if (!connected) co_return;
    if (!*connected) {
      notices.unreachable(connected->error());
      const bool paused = co_await until_stopped(stop, sleep_for(options.retry_delay));
      if (!paused) co_return;
      continue;
    }
    notices.connected();
    asio::ip::tcp::socket relay = std::move(**connected);
    connected.reset();
    // Also while it waits for a viewer: a relay that vanished (or a NAT that
    // forgot us) ends the registration, and the loop registers again.
    tune_link_socket(relay);

    auto hello = co_await until_stopped(
        stop, send_relay_hello(relay, "host", options.device_id, options.token));
    if (!hello) co_return;
    std::expected<void, std::string> registration = std::move(*hello);
    bool held = false;
    if (registration) {
      notices.registered(options.device_id);
      const auto registered_at = std::chrono::steady_clock::now();
      auto first_byte = co_await until_stopped(stop, wait_for_first_byte(relay));
      if (!first_byte) co_return;
      registration = std::move(*first_byte);
      held = std::chrono::steady_clock::now() - registered_at >= options.registration_hold;
    }
    if (!registration) {
      if (held) {
        notices.held_then_lost(registration.error());
      } else {
        notices.refused(registration.error());
      }
      asio::error_code ignored;
      relay.close(ignored);
      const bool paused = co_await until_stopped(stop, sleep_for(options.retry_delay));
      if (!paused) co_return;
      continue;
    }

    notices.paired();
    // Arguments built as named values: GCC 12 destroys some temporaries of a
    // co_await expression twice.
    // The relay tells the host nothing of the viewer: the label names the
    // road, never this host's own ID as if it were the viewer's.
    std::string peer_label = "a viewer through the relay";
    OutboundChannel queue = make_outbound_queue(PEER_QUEUE_CAPACITY);
    HostSessionLimits limits;
    limits.handshake_timeout = options.handshake_timeout;
    limits.credentials_timeout = options.credentials_timeout;
    co_await run_host_session(std::move(relay), std::move(peer_label), std::move(queue), 0, config,
                              std::move(limits));
    const bool paused = co_await until_stopped(stop, sleep_for(options.reregister_delay));
    if (!paused) co_return;
  }
}

}  // namespace pellox
