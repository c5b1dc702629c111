// The page commands of the viewer connection: connect directly or through a
// relay, stop, and the messages the viewer sends its host (input, quality
// preset, stream settings). The connects are tasks of the runtime (the link
// runs on the executor they are awaited on); the others run on the shell's
// main thread. The link lives in VIEWER_LINK; one connection at a time: a
// connect first stops the connection in place.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "engine/core/app_handle.h"
#include "engine/transport/viewer_session.h"
#include "engine/wire/transport_message.h"

namespace pellox {

class Engine;

// The session options the connects use: the viewer's link set-up (clipboard,
// received files) and the standard waits.
ViewerSessionOptions default_viewer_session_options(Engine& engine);

// Connects to the host at `address` ("ip:port"); the connection's progress and
// failures reach the page as events.
asio::awaitable<void> connect_as_viewer(Engine& engine, std::string address, std::string password,
                                        std::shared_ptr<AppHandle> app,
                                        ViewerSessionOptions options);

// Connects to host `host_id` through the relay at `relay_addr`.
asio::awaitable<void> connect_via_relay(Engine& engine, std::string relay_addr, std::string host_id,
                                        std::string password, std::optional<std::string> token,
                                        std::shared_ptr<AppHandle> app,
                                        ViewerSessionOptions options);

// Closes the viewer connection and everything it runs.
void stop_viewer(Engine& engine);
// The same without the console line, for the engine's stop.
void stop_viewer_link(Engine& engine);

// Offers the event to the host without waiting; "Not connected to a host"
// without a connection.
std::expected<void, std::string> send_input_event(Engine& engine, const InputEvent& event);

// Queue the message for the host: "Not connected to a host", "No outbound
// channel to the host", "channel closed" or "no available capacity".
std::expected<void, std::string> set_quality_preset(Engine& engine, std::uint32_t max_dim);
std::expected<void, std::string> set_remote_stream_params(Engine& engine, bool active,
                                                          std::uint32_t max_dim,
                                                          std::uint32_t quality);

}  // namespace pellox
