/*
 * Starts, replaces and stops the one link to a host, and passes messages to it. Both connects
 * empty the slot engine.viewer_link, start a new link on the coroutine's own executor and store it
 * there. The senders look the link up in the same slot for each message, so they fail with a text
 * while it is empty. Every access to the slot happens under its mutex, since connects and page
 * commands may run on different threads.
 */
#include "app/viewer_commands.h"

#include <asio.hpp>

#include <utility>

#include "app/engine.h"
#include "app/host_link_setup.h"
#include "app/viewer_link_slot.h"
#include "engine/core/host_log.h"
#include "engine/transport/link_starters.h"
#include "engine/transport/relay_client.h"
#include "engine/wire/wire_codec.h"

namespace pellox {
namespace {

// Raises the stop of the link in place, if any: its connection closes.
void stop_stored_link(Engine& engine) {
  std::optional<LinkHandle> taken;
  {
    const std::lock_guard lock(engine.viewer_link.mutex);
    // std::exchange leaves the slot empty; a plain move would leave the optional engaged with a
    // moved-from handle. The stop is raised after the lock's scope has ended.
    taken = std::exchange(engine.viewer_link.link, std::nullopt);
  }
  if (taken) taken->stop.raise();
}

// Stores the new link; one stored meanwhile (a connect that ran alongside) is
// stopped, so one connection stays.
void install_link(Engine& engine, LinkHandle link) {
  std::optional<LinkHandle> replaced;
  {
    const std::lock_guard lock(engine.viewer_link.mutex);
    replaced = std::exchange(engine.viewer_link.link, std::move(link));
  }
  if (replaced) replaced->stop.raise();
}

// The lock is held from the lookup to the enqueue, so no other command can replace or clear the
// link in between. A missing queue is reported apart from a missing link.
std::expected<void, std::string> queue_for_host(Engine& engine, const TransportMessage& message) {
  const std::lock_guard lock(engine.viewer_link.mutex);
  if (!engine.viewer_link.link) return std::unexpected(std::string("Not connected to a host"));
  const auto queue = engine.viewer_link.link->sink->outbound_queue();
  if (!queue) return std::unexpected(std::string("No outbound channel to the host"));
  switch (queue->try_enqueue(encode_transport_message(message))) {
    case EnqueueResult::Queued:
      return {};
    case EnqueueResult::Full:
      return std::unexpected(std::string("no available capacity"));
    // Every result other than Queued and Full counts as a closed channel.
    default:
      return std::unexpected(std::string("channel closed"));
  }
}

}  // namespace

ViewerSessionOptions default_viewer_session_options(Engine& engine) {
  ViewerSessionOptions options;
  options.log = engine.logger();
  options.link_setup = viewer_link_setup(engine);
  return options;
}

asio::awaitable<void> connect_as_viewer(Engine& engine, std::string address, std::string password,
                                        std::shared_ptr<AppHandle> app,
                                        ViewerSessionOptions options) {
  const auto executor = co_await asio::this_coro::executor;
  // From here until install_link the slot is empty, so messages sent meanwhile get "Not connected
  // to a host".
  stop_stored_link(engine);
  engine.log().info("[Pellox] Connecting as viewer to " + address);
  // The link is started before install_link takes the mutex, as arguments are evaluated first. The
  // address is not moved, because the log line below still needs it.
  install_link(engine, start_direct_viewer(executor, address, std::move(password), std::move(app),
                                           std::move(options)));
  engine.log().info("[Pellox] Viewer transport established for " + address);
}

asio::awaitable<void> connect_via_relay(Engine& engine, std::string relay_addr, std::string host_id,
                                        std::string password, std::optional<std::string> token,
                                        std::shared_ptr<AppHandle> app,
                                        ViewerSessionOptions options) {
  const auto executor = co_await asio::this_coro::executor;
  stop_stored_link(engine);
  // A missing token and an empty one give the same target.
  RelayViewerTarget target{.relay_address = std::move(relay_addr),
                           .host_id = std::move(host_id),
                           .token = std::move(token).value_or(std::string())};
  install_link(engine, start_relay_viewer(executor, std::move(target), std::move(password),
                                          std::move(app), std::move(options)));
}

void stop_viewer(Engine& engine) {
  stop_viewer_link(engine);
  engine.log().info("[Pellox] Viewer disconnected");
}

// Raises the stop and clears the slot under one lock, so no sender finds a link already told to
// stop. Without a link it does nothing, so repeated calls do no harm.
void stop_viewer_link(Engine& engine) {
  const std::lock_guard lock(engine.viewer_link.mutex);
  if (engine.viewer_link.link) {
    engine.viewer_link.link->stop.raise();
    engine.viewer_link.link.reset();
  }
}

// Success only means that a link was in place: whatever becomes of the event in the sink is not
// reported.
std::expected<void, std::string> send_input_event(Engine& engine, const InputEvent& event) {
  const std::lock_guard lock(engine.viewer_link.mutex);
  if (!engine.viewer_link.link) return std::unexpected(std::string("Not connected to a host"));
  engine.viewer_link.link->sink->push_input(event);
  return {};
}

std::expected<void, std::string> set_quality_preset(Engine& engine, std::uint32_t max_dim) {
  return queue_for_host(engine, msg::QualityPreset{.max_dim = max_dim});
}

std::expected<void, std::string> set_remote_stream_params(Engine& engine, bool active,
                                                          std::uint32_t max_dim,
                                                          std::uint32_t quality) {
  return queue_for_host(
      engine, msg::SetStreamParams{.active = active, .max_dim = max_dim, .quality = quality});
}

}  // namespace pellox
