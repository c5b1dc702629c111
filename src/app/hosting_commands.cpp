/*
 * Starts and stops screen sharing, over the LAN with an optional relay or through a relay alone. A
 * start fills in missing parts, notes the stop count, waits for its turn and ends the sharing in
 * place. It then starts the links, stores their sink and stops in HOST_SINK, starts the capture on
 * that sink and stores it in the streaming session slot. A stop counts itself, clears the
 * capture's running flag and raises the links' stops. Comparing the stop count at the end of a
 * start settles a stop that came in between.
 */
#include "app/hosting_commands.h"

#include <asio.hpp>

#include <sodium.h>

#include <utility>
#include <vector>

#include "app/ask_consent.h"
#include "app/engine.h"
#include "app/host_info_commands.h"
#include "app/host_link_setup.h"
#include "app/host_sink_slot.h"
#include "app/monitor_origin.h"
#include "app/pellox_id.h"
#include "app/streaming_session_slot.h"
#include "app/unattended_password.h"
#include "engine/core/host_log.h"
#include "engine/transport/fan_out_sink.h"
#include "engine/transport/link_starters.h"
#include "platform/host_info.h"
#include "platform/utf8_text.h"

namespace pellox {
namespace {

using namespace std::chrono_literals;

constexpr auto kPortProbeInterval = 10ms;

// Fills only the parts left unset, so a test's fakes stay. Some defaults capture `engine` by
// reference, so the filled parts must not outlive it.
void fill_defaults(Engine& engine, HostingParts& parts) {
  if (!parts.link_setup) parts.link_setup = host_link_setup(engine);
  if (!parts.select_monitor) {
    parts.select_monitor = [&engine](std::uint32_t id) {
      pellox::select_monitor(id, engine.monitor_origin);
    };
  }
  if (!parts.capture_environment) {
    parts.capture_environment = [&engine] {
      return desktop_capture_environment(engine.logger(), engine.stream_params);
    };
  }
  if (!parts.start_capture) parts.start_capture = start_capture_thread;
  if (!parts.local_address) parts.local_address = local_ip_address;
  if (!parts.device_id) parts.device_id = get_pellox_id;
  if (!parts.unattended_password) parts.unattended_password = get_unattended_password;
  if (!parts.ask_consent) parts.ask_consent = get_ask_consent;
}

// sodium_memzero is used because a plain overwrite of memory that is not read again may be
// optimised away. The string keeps its length, now filled with zero bytes.
void wipe(std::string& secret) { sodium_memzero(secret.data(), secret.size()); }

// What every link of one sharing shares: one key-frame flag (set) and the new
// monitor cell, now in ACTIVE_MONITOR.
struct SharingBasis {
  std::shared_ptr<std::atomic<bool>> keyframe_request = std::make_shared<std::atomic<bool>>(true);
  MonitorCell monitor_cell;
};

// Each sharing gets its own flag and cell; the flag comes from the member's default. Publishing
// the cell in ACTIVE_MONITOR replaces the previous sharing's cell there.
SharingBasis new_sharing_basis(Engine& engine, std::uint32_t monitor_id) {
  SharingBasis basis{.monitor_cell = std::make_shared<std::atomic<std::uint32_t>>(monitor_id)};
  engine.active_monitor.set(basis.monitor_cell);
  return basis;
}

// The password and the consent switch are read here once: a change takes
// effect at the next start.
HostLinkConfig host_link_config(Engine& engine, const HostingParts& parts,
                                const SharingBasis& basis, std::shared_ptr<AppHandle> app) {
  HostLinkConfig config;
  config.app = std::move(app);
  config.log = engine.logger();
  config.stream_params = engine.stream_params;
  config.admission.consents = engine.pending_consents;
  config.admission.directory_check = engine.directory;
  config.admission.unattended_password = parts.unattended_password();
  config.admission.ask_consent = parts.ask_consent();
  config.admission.device_id = parts.device_id;
  config.keyframe_request = basis.keyframe_request;
  config.link_setup = parts.link_setup;
  return config;
}

// A missing token is passed as an empty string, so the relay link cannot tell the two apart.
RelayHostOptions relay_options(const HostingParts& parts, std::string relay_address,
                               std::string device_id, const std::optional<std::string>& token) {
  return RelayHostOptions{
      .relay_address = std::move(relay_address),
      .device_id = std::move(device_id),
      .token = token.value_or(std::string()),
      .retry_delay = parts.relay_retry_delay,
      .reregister_delay = parts.relay_reregister_delay,
  };
}

// Whether 0.0.0.0:`port` can be bound now.
bool listen_port_free(const asio::any_io_executor& executor, std::uint16_t port) {
  asio::ip::tcp::acceptor probe(executor);
  asio::error_code error;
  probe.open(asio::ip::tcp::v4(), error);
  // On Linux this lets the bind succeed despite old connections in TIME_WAIT, while a socket still
  // listening on the port makes it fail.
  if (!error) probe.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) probe.bind({asio::ip::address_v4::any(), port}, error);
  asio::error_code ignored;
  // Closing reports into its own variable, so that `error` keeps the result of the bind.
  probe.close(ignored);
  return !error;
}

// A stopped listener closes its socket on its own strand, a moment after the
// stop is raised; a start right after a stop waits for that moment.
asio::awaitable<void> wait_for_listen_port(std::uint16_t port, std::chrono::milliseconds limit) {
  const auto executor = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  asio::steady_timer timer(executor);
  // Gives up silently at the deadline, and the caller then tries to listen anyway. With a limit of
  // 25 ms and a busy port, the probes fall at about 0, 10, 20 and 30 ms.
  while (!listen_port_free(executor, port) && std::chrono::steady_clock::now() < deadline) {
    timer.expires_after(kPortProbeInterval);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// Stores the new sharing's record; a record found there (a start that ran
// alongside) is stopped, so one sharing stays.
void install_hosting(Engine& engine, HostingRecord record) {
  std::optional<HostingRecord> replaced;
  {
    const std::lock_guard lock(engine.host_sink.mutex);
    replaced = std::exchange(engine.host_sink.record, std::move(record));
  }
  // Raised after the lock is released, so that nothing a stop sets off runs under HOST_SINK.
  if (replaced) stop_hosting_links(*replaced);
}

// Takes back a sharing whose capture could not start.
void roll_back_hosting(Engine& engine, const HostingRecord& record) {
  {
    const std::lock_guard lock(engine.host_sink.mutex);
    // The sink's identity tells whether the slot still holds this sharing. A record stored by
    // another start stays in place, while the stops of this one are raised in either case.
    if (engine.host_sink.record && engine.host_sink.record->sink == record.sink) {
      engine.host_sink.record.reset();
    }
  }
  stop_hosting_links(record);
}

// The capture's running flag, or why it did not start.
std::expected<std::shared_ptr<std::atomic<bool>>, std::string> start_capture(
    Engine& engine, const HostingParts& parts, std::uint32_t monitor_id, std::uint32_t target_fps,
    const SharingBasis& basis, const HostingRecord& record, std::shared_ptr<AppHandle> app) {
  StreamingSession session = new_streaming_session(
      SessionConfig{.monitor_id = monitor_id, .target_fps = target_fps}, record.sink,
      basis.keyframe_request, basis.monitor_cell, std::move(app), parts.capture_environment());
  // Must be set before the capture starts, since start_capture is handed the session as it is
  // then.
  session.monitor_replaced = parts.select_monitor;
  auto started = parts.start_capture(session);
  if (!started) {
    // The links are already running and installed at this point, so a failed capture has to take
    // them down again.
    roll_back_hosting(engine, record);
    return std::unexpected(started.error());
  }
  // Copied out first, because the session is moved into the slot below.
  std::shared_ptr<std::atomic<bool>> running = session.running;
  std::optional<StreamingSession> replaced;
  {
    const std::lock_guard lock(engine.streaming_session.mutex);
    replaced = std::exchange(engine.streaming_session.session, std::move(session));
  }
  // Joining waits for the earlier capture thread to finish, so it happens outside the mutex.
  // end_sharing has already cleared the running flag of a session it found in the slot.
  if (replaced) join_capture_thread(*replaced);
  return running;
}

// A stop that came while this start ran (it found nothing, or only a part, to
// stop): the start takes back its links and its capture, so the stop holds.
std::expected<void, std::string> unless_stopped_meanwhile(Engine& engine,
                                                          std::uint64_t stops_before,
                                                          const HostingRecord& record,
                                                          std::atomic<bool>& running) {
  // If the start noted 4 stops and the count is now 5, the sharing is taken back, even though its
  // links and capture started well.
  if (engine.sharing_turns.stops() == stops_before) return {};
  // The session stays in its slot with the flag cleared; the next successful start or the engine's
  // stop joins its thread.
  running.store(false);
  roll_back_hosting(engine, record);
  return std::unexpected(std::string("sharing was stopped while it was starting"));
}

// The sharing in place, stopped for the next start.
void end_sharing(Engine& engine) {
  {
    const std::lock_guard lock(engine.streaming_session.mutex);
    // Only asks the capture to end. The session is left in the slot so that its thread can still
    // be joined later.
    if (engine.streaming_session.session) engine.streaming_session.session->running->store(false);
  }
  stop_hosting(engine);
}

}  // namespace

std::optional<std::string> relay_registration_address(std::string_view relay_addr) {
  const std::string_view trimmed = trim_white_space(relay_addr);
  // Loopback relays are skipped by prefix: "localhost:9000" gives none, while " myrelay:9000 "
  // gives "myrelay:9000".
  if (trimmed.empty() || trimmed.starts_with("127.") || trimmed.starts_with("localhost")) {
    return std::nullopt;
  }
  return std::string(trimmed);
}

asio::awaitable<std::expected<std::string, std::string>> start_streaming_session(
    Engine& engine, std::uint32_t monitor_id, std::uint32_t target_fps, std::string relay_addr,
    std::optional<std::string> token, std::shared_ptr<AppHandle> app, HostingParts parts) {
  fill_defaults(engine, parts);
  // Read before waiting for the turn, so a stop that arrives while this start is still queued
  // cancels it too.
  const std::uint64_t stops_before = engine.sharing_turns.stops();
  // `turn` stays in scope until the coroutine ends, error returns included, so the whole start
  // runs within it.
  const SharingTurns::Turn turn = co_await engine.sharing_turns.wait_turn();
  const auto executor = co_await asio::this_coro::executor;
  end_sharing(engine);

  parts.select_monitor(monitor_id);
  const std::string port = std::to_string(parts.listen_port);
  const std::string listen_address = "0.0.0.0:" + port;
  engine.log().info("[Pellox] Starting as HOST on " + listen_address);
  const SharingBasis basis = new_sharing_basis(engine, monitor_id);
  HostLinkConfig config = host_link_config(engine, parts, basis, app);

  co_await wait_for_listen_port(parts.listen_port, parts.port_release_wait);
  HostListenerOptions listener = parts.listener;
  // A fresh signal ties the wait below to this listener. The copy in `listening` is needed because
  // the options are moved into the starter.
  listener.ready = LinkStop{};
  const LinkStop listening = listener.ready;
  LinkHandle lan = start_lan_host(executor, listen_address, config, std::move(listener));
  // The next start may stop this sharing only once its listener holds the
  // port (or has failed to), or the two would race for it.
  co_await listening.wait();
  HostingRecord record{.sink = lan.sink, .stops = {lan.stop}};
  if (const auto relay_address = relay_registration_address(relay_addr)) {
    std::string device_id = parts.device_id();
    engine.log().info("[Pellox] Also registering with relay " + *relay_address +
                      " as id=" + device_id + " (internet-by-ID)");
    LinkHandle relay = start_relay_host(
        executor, relay_options(parts, *relay_address, std::move(device_id), token), config);
    // The capture feeds a single sink, so the fan-out takes the place of the LAN sink. The record
    // must be complete before it is installed, or a stop would miss the relay link.
    record.sink =
        std::make_shared<FanOutSink>(std::vector<std::shared_ptr<PeerSink>>{lan.sink, relay.sink});
    record.stops.push_back(relay.stop);
  }
  // Comes after both starters, since each is given this config with the password in it.
  wipe(config.admission.unattended_password);
  install_hosting(engine, record);

  auto started = start_capture(engine, parts, monitor_id, target_fps, basis, record, app);
  if (!started) co_return std::unexpected(started.error());
  auto kept = unless_stopped_meanwhile(engine, stops_before, record, **started);
  if (!kept) co_return std::unexpected(kept.error());

  // Without a local address the answer falls back to loopback, still with the port.
  const std::string endpoint = parts.local_address().value_or("127.0.0.1") + ":" + port;
  engine.log().info("[Pellox] Host is live. Viewers on your network connect to " + endpoint);
  co_return endpoint;
}

asio::awaitable<std::expected<std::string, std::string>> start_streaming_session_relay(
    Engine& engine, std::uint32_t monitor_id, std::uint32_t target_fps, std::string relay_addr,
    std::optional<std::string> token, std::shared_ptr<AppHandle> app, HostingParts parts) {
  fill_defaults(engine, parts);
  // Taken before the turn for the same reason as in the LAN start.
  const std::uint64_t stops_before = engine.sharing_turns.stops();
  const SharingTurns::Turn turn = co_await engine.sharing_turns.wait_turn();
  const auto executor = co_await asio::this_coro::executor;
  end_sharing(engine);

  parts.select_monitor(monitor_id);
  const std::string device_id = parts.device_id();
  const SharingBasis basis = new_sharing_basis(engine, monitor_id);
  HostLinkConfig config = host_link_config(engine, parts, basis, app);
  // The address goes through as given: relay_registration_address is not applied, so a loopback
  // relay is not skipped here. No port is listened on, so there is nothing to wait for.
  LinkHandle relay =
      start_relay_host(executor, relay_options(parts, relay_addr, device_id, token), config);
  wipe(config.admission.unattended_password);
  HostingRecord record{.sink = relay.sink, .stops = {relay.stop}};
  install_hosting(engine, record);

  auto started = start_capture(engine, parts, monitor_id, target_fps, basis, record, app);
  if (!started) co_return std::unexpected(started.error());
  auto kept = unless_stopped_meanwhile(engine, stops_before, record, **started);
  if (!kept) co_return std::unexpected(kept.error());

  engine.log().info("[Pellox] Hosting via relay " + relay_addr + " as id=" + device_id);
  co_return device_id;
}

// Takes no turn, so it need not wait for a start in progress, and it does not join the capture
// thread.
void stop_streaming_session(Engine& engine) {
  // Counted first: a start that installs after this sees it and takes back.
  engine.sharing_turns.count_stop();
  end_sharing(engine);
}

void stop_hosting(Engine& engine) {
  std::optional<HostingRecord> taken;
  {
    const std::lock_guard lock(engine.host_sink.mutex);
    // Taking the record out under the lock means a repeated call finds nothing and does nothing.
    taken = std::exchange(engine.host_sink.record, std::nullopt);
  }
  if (taken) stop_hosting_links(*taken);
}

}  // namespace pellox
