#include "app/viewer_commands.h"

#include <utility>

#include "app/host_link_setup.h"
#include "app/viewer_link_slot.h"
#include "engine/transport/host_log.h"
#include "engine/transport/link_starters.h"
#include "engine/transport/relay_client.h"
#include "engine/transport/wire_codec.h"

namespace pellox {
namespace {

// Raises the stop of the link in place, if any: its connection closes.
void stop_stored_link() {
  std::optional<LinkHandle> taken;
  {
    const std::lock_guard lock(VIEWER_LINK.mutex);
    taken = std::exchange(VIEWER_LINK.link, std::nullopt);
  }
  if (taken) taken->stop.raise();
}

// Stores the new link; one stored meanwhile (a connect that ran alongside) is
// stopped, so one connection stays.
void install_link(LinkHandle link) {
  std::optional<LinkHandle> replaced;
  {
    const std::lock_guard lock(VIEWER_LINK.mutex);
    replaced = std::exchange(VIEWER_LINK.link, std::move(link));
  }
  if (replaced) replaced->stop.raise();
}

std::expected<void, std::string> queue_for_host(const TransportMessage& message) {
  const std::lock_guard lock(VIEWER_LINK.mutex);
  if (!VIEWER_LINK.link) return std::unexpected(std::string("Not connected to a host"));
  const auto queue = VIEWER_LINK.link->sink->outbound_queue();
  if (!queue) return std::unexpected(std::string("No outbound channel to the host"));
  switch (queue->try_enqueue(encode_transport_message(message))) {
    case EnqueueResult::Queued:
      return {};
    case EnqueueResult::Full:
      return std::unexpected(std::string("no available capacity"));
    default:
      return std::unexpected(std::string("channel closed"));
  }
}

}  // namespace

ViewerSessionOptions default_viewer_session_options() {
  ViewerSessionOptions options;
  options.link_setup = viewer_link_setup();
  return options;
}

asio::awaitable<void> connect_as_viewer(std::string address, std::string password,
                                        std::shared_ptr<AppHandle> app,
                                        ViewerSessionOptions options) {
  const auto executor = co_await asio::this_coro::executor;
  stop_stored_link();
  print_line("[Pellox] Connecting as viewer to " + address);
  install_link(start_direct_viewer(executor, address, std::move(password), std::move(app),
                                   std::move(options)));
  print_line("[Pellox] Viewer transport established for " + address);
}

asio::awaitable<void> connect_via_relay(std::string relay_addr, std::string host_id,
                                        std::string password, std::optional<std::string> token,
                                        std::shared_ptr<AppHandle> app,
                                        ViewerSessionOptions options) {
  const auto executor = co_await asio::this_coro::executor;
  stop_stored_link();
  RelayViewerTarget target{.relay_address = std::move(relay_addr),
                           .host_id = std::move(host_id),
                           .token = std::move(token).value_or(std::string())};
  install_link(start_relay_viewer(executor, std::move(target), std::move(password), std::move(app),
                                  std::move(options)));
}

void stop_viewer() {
  const std::lock_guard lock(VIEWER_LINK.mutex);
  if (VIEWER_LINK.link) {
    VIEWER_LINK.link->stop.raise();
    VIEWER_LINK.link.reset();
  }
  print_line("[Pellox] Viewer disconnected");
}

std::expected<void, std::string> send_input_event(const InputEvent& event) {
  const std::lock_guard lock(VIEWER_LINK.mutex);
  if (!VIEWER_LINK.link) return std::unexpected(std::string("Not connected to a host"));
  VIEWER_LINK.link->sink->push_input(event);
  return {};
}

std::expected<void, std::string> set_quality_preset(std::uint32_t max_dim) {
  return queue_for_host(msg::QualityPreset{.max_dim = max_dim});
}

std::expected<void, std::string> set_remote_stream_params(bool active, std::uint32_t max_dim,
                                                          std::uint32_t quality) {
  return queue_for_host(
      msg::SetStreamParams{.active = active, .max_dim = max_dim, .quality = quality});
}

}  // namespace pellox
