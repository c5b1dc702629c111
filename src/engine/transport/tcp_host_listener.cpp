/*
 * Resolves and binds the listen address, then accepts viewers in a loop until the stop is raised
 * or accepting fails for good. For each accepted connection, start_session takes a place among
 * those waiting for admission, which may evict an older connection, and spawns
 * serve_viewer_connection on the socket's own strand, so the loop does not wait for a session to
 * end. Defaults for the waiting and prompt places are filled in before the loop, and every session
 * gets its own copy of the config. The ready signal is raised after a good bind and by a guard on
 * exit, so a start that waits for it is released on either path.
 */
#include "engine/transport/tcp_host_listener.h"

#include <asio.hpp>

#include <asio/experimental/as_tuple.hpp>
#include <cerrno>
#include <optional>

#include "engine/core/host_log.h"
#include "engine/transport/drop_summary.h"
#include "engine/transport/link_task.h"

namespace pellox {

namespace {

// Makes an awaited operation return its error code as the first element of a tuple instead of
// throwing, so that callers can branch on it.
const auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Accept errors that pass: the listener pauses and goes on.
bool is_transient_accept_error(const asio::error_code& error) {
  // The errno names below have their meaning only in the system category; an error of another
  // category counts as lasting, whatever its number.
  if (error.category() != asio::system_category()) return false;
  switch (error.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EINTR:
      return true;
    default:
      return false;
  }
}

// Splits "host:port" (the host may be an IPv6 address in brackets).
std::optional<std::pair<std::string, std::string>> split_host_port(const std::string& address) {
  // The last colon marks the port, so "[::1]:7878" gives host "::1" and port "7878". The port text
  // is not checked here; the resolver gets it as it is.
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = address.substr(0, colon);
  // The size check keeps front() and back() off an empty host, as in ":7878".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return std::make_pair(host, address.substr(colon + 1));
}

// Binds and listens on the first address of `listen_address` that takes it;
// the error of the last attempt when none does.
asio::awaitable<std::expected<asio::ip::tcp::acceptor, std::string>> bind_listener(
    const std::string& listen_address) {
  const auto executor = co_await asio::this_coro::executor;
  const auto parts = split_host_port(listen_address);
  if (!parts) co_return std::unexpected(std::string("invalid socket address"));
  asio::ip::tcp::resolver resolver(executor);
  auto [resolve_error, results] =
      co_await resolver.async_resolve(parts->first, parts->second, kAsTuple);
  if (resolve_error) co_return std::unexpected(resolve_error.message());

  // Stays the answer only when the resolver returns an empty list; each failed attempt below
  // overwrites it.
  std::string last_error = "could not resolve to any addresses";
  for (const auto& entry : results) {
    asio::ip::tcp::acceptor acceptor(executor);
    asio::error_code error;
    // The steps share one error code: the first failure skips the rest, and the acceptor of that
    // attempt is closed when it leaves the loop body, before the next address is tried.
    acceptor.open(entry.endpoint().protocol(), error);
    // A new start of sharing can listen again at once, even while old
    // connections of this port linger.
    if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) acceptor.bind(entry.endpoint(), error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (!error) co_return std::move(acceptor);
    last_error = error.message();
  }
  co_return std::unexpected(last_error);
}

// Reduces the accept to a plain error code, which until_stopped can default-construct. Both
// references are only borrowed, so the caller must keep acceptor and socket alive until this ends.
asio::awaitable<asio::error_code> accept_one(asio::ip::tcp::acceptor& acceptor,
                                             asio::ip::tcp::socket& socket) {
  auto [error] = co_await acceptor.async_accept(socket, kAsTuple);
  co_return error;
}

// The result of the wait is dropped: a timer that ends early only shortens the pause.
asio::awaitable<void> pause_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(kAsTuple);
}

// Raises its signal when it goes, whichever way that is.
struct RaiseOnExit {
  LinkStop signal;
  ~RaiseOnExit() { signal.raise(); }
};

// Binds `listen_address` with the lines that say how it went; none when the
// bind failed.
asio::awaitable<std::optional<asio::ip::tcp::acceptor>> listen_on(const std::string& listen_address,
                                                                  const HostLinkConfig& config) {
  auto bound = co_await bind_listener(listen_address);
  if (!bound) {
    const std::string& error = bound.error();
    config.log->error("[Pellox Tcp] bind " + listen_address + " failed: " + error);
    emit_host_log(*config.app, "⚠ can't host on " + listen_address + ": " + error +
                                   " — is another Pellox already running? (check the tray / "
                                   "Task Manager)");
    co_return std::nullopt;
  }
  config.log->info("[Pellox Tcp] Host listening on " + listen_address);
  emit_host_log(*config.app, "hosting on " + listen_address + " — ready for connections");
  co_return std::optional<asio::ip::tcp::acceptor>(std::move(*bound));
}

// Gives the accepted connection a place among those waiting for admission
// (perhaps the place of an older one) and starts its session.
void start_session(asio::ip::tcp::socket socket, std::uint64_t peer_id,
                   const HostLinkConfig& config, const HostListenerOptions& options,
                   DropSummary& drops) {
  // With an error code the call does not throw when the peer has already gone; the endpoint is
  // then a default one and the session still starts.
  asio::error_code error;
  const asio::ip::tcp::endpoint remote = socket.remote_endpoint(error);
  const std::string label = endpoint_label(remote);
  config.log->info("[Pellox Tcp] Viewer " + std::to_string(peer_id) + " connected: " + label);

  // The waiting places get one handle to this signal and the session's limits the other, so a
  // later connection that takes this place can reach this session.
  LinkStop evicted;
  auto waiting = options.waiting_slots->enter(remote.address(), peer_id, label, evicted);
  // The number and label here are those of the older connection that lost its place; the new one
  // has got its place in either case.
  if (waiting.dropped) {
    drops.note("[Pellox Tcp] Viewer " + std::to_string(waiting.dropped->peer_id) + " (" +
               waiting.dropped->label + ") dropped: too many connections waiting for admission");
  }
  HostSessionLimits limits;
  limits.credentials_timeout = options.credentials_timeout;
  limits.handshake_timeout = options.handshake_timeout;
  // The lease travels with the limits into the session, so the place stays taken for as long as
  // the session keeps it, not just until this function returns.
  limits.waiting_slot = std::move(waiting.lease);
  limits.evicted = std::move(evicted);
  // Read before the call below, because the socket is moved from among that call's arguments and
  // their order of evaluation is not fixed.
  const auto session_executor = socket.get_executor();
  spawn_link_task(session_executor,
                  serve_viewer_connection(std::move(socket), remote, peer_id, config,
                                          make_outbound_queue(), std::move(limits)),
                  LinkTaskEnd{config.log, {}});
}

}  // namespace

// Takes its arguments by value: start_session returns as soon as the task is spawned, so the
// coroutine has to own what it uses.
asio::awaitable<void> serve_viewer_connection(asio::ip::tcp::socket stream,
                                              asio::ip::tcp::endpoint remote, std::uint64_t peer_id,
                                              HostLinkConfig config, OutboundChannel queue,
                                              HostSessionLimits limits) {
  const std::string label = endpoint_label(remote);
  // The config is moved into the session, so the last log line needs a handle of its own to the
  // logger.
  const std::shared_ptr<Logger> log = config.log;
  co_await run_host_session(std::move(stream), label, std::move(queue), peer_id, std::move(config),
                            std::move(limits));
  log->info("[Pellox Tcp] Viewer " + std::to_string(peer_id) + " (" + label + ") session ended");
}

asio::awaitable<void> host_listener(std::string listen_address, HostLinkConfig config,
                                    HostListenerOptions options) {
  const auto executor = co_await asio::this_coro::executor;
  const LinkStop stop = config.stop;
  // Must stand before the first wait, so that a task destroyed while it still resolves the address
  // raises the signal too.
  const RaiseOnExit ready{options.ready};
  auto bound = co_await listen_on(listen_address, config);
  if (!bound) co_return;
  asio::ip::tcp::acceptor acceptor = std::move(*bound);
  // Raised here as well, because the guard fires only when the listener ends, which may be much
  // later.
  options.ready.raise();

  if (!options.waiting_slots) {
    options.waiting_slots =
        WaitingConnections::create(kMaxWaitingConnections, kMaxWaitingPerAddress);
  }
  // Has to be set before the loop: start_session copies the config for each session, and every
  // copy must carry these places.
  if (!config.admission.prompt_places) {
    config.admission.prompt_places = PromptPlaces::create(options.max_prompts);
  }
  DropSummary drops(executor, config.app, config.log, options.drop_summary_interval,
                    options.drop_notice_interval);

  const auto sessions = options.session_executor ? options.session_executor : executor;
  std::uint64_t next_peer_id = 0;
  for (;;) {
    // Each connection gets a strand of its own on the runtime's threads.
    asio::ip::tcp::socket socket(asio::make_strand(sessions));
    // Two layers to read: no value means the stop was raised, a value that tests true is an accept
    // error, and one that tests false means the socket is connected.
    auto accepted = co_await until_stopped(stop, accept_one(acceptor, socket));
    if (!accepted) break;
    if (*accepted) {
      config.log->error("[Pellox Tcp] accept failed: " + accepted->message());
      if (!is_transient_accept_error(*accepted)) break;
      // A shortage such as EMFILE can make the next accept fail at once too; without the pause
      // (100 ms by default) the loop would spin. The stop still cuts the pause short.
      if (!co_await until_stopped(stop, pause_for(options.accept_retry_pause))) break;
      continue;
    }
    // The number goes up only here, so a failed accept uses none: the first viewer is 0 even after
    // retries.
    start_session(std::move(socket), next_peer_id++, config, options, drops);
  }
  // Closing frees the port but leaves running sessions alone, since each owns its own socket. A
  // close error changes nothing at this point.
  asio::error_code ignored;
  acceptor.close(ignored);
}

}  // namespace pellox
