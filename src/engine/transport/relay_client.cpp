#include "engine/transport/relay_client.h"

#include <asio.hpp>

#include <optional>
#include <utility>

#include "engine/core/host_log.h"
#include "engine/transport/link_socket.h"
#include "engine/transport/relay_hello.h"
#include "engine/transport/tcp_connect.h"
#include "engine/transport/viewer_session_events.h"

namespace pellox {
asio::awaitable<void> relay_viewer_connect(RelayViewerTarget target, std::string password,
                                           std::shared_ptr<AppHandle> app,
                                           OutboundReceiver receiver, OutboundQueue sender,
                                           LinkStop stop, ViewerSessionOptions options) {
  auto connected = co_await connect_tcp(target.relay_address, stop, options.connect_timeout);
  if (!connected) co_return;
  if (!*connected) {
    emit_connection_lost(*app, "relay connect failed: " + connected->error());
    co_return;
  }
  asio::ip::tcp::socket relay = std::move(**connected);
  connected.reset();
  // Also while the relay has not paired us yet.
  tune_link_socket(relay);

  auto hello =
      co_await until_stopped(stop, send_relay_hello(relay, "viewer", target.host_id, target.token));
  if (!hello) co_return;
  if (!*hello) {
    emit_connection_lost(*app, hello->error());
    co_return;
  }
  auto reply = co_await until_stopped(stop, read_relay_reply(relay));
  if (!reply) co_return;
  if (!*reply) {
    emit_connection_lost(*app, reply->error());
    co_return;
  }
  if (auto paired = check_relay_reply(**reply); !paired) {
    emit_connection_lost(*app, paired.error());
    co_return;
  }

  options.log->info("[Pellox Tcp] Paired via relay with host id=" + target.host_id);
  co_await run_viewer_session(std::move(relay), std::move(app), std::move(password),
                              std::move(receiver), std::move(sender), std::move(stop),
                              std::move(options));
}

}  // namespace pellox
