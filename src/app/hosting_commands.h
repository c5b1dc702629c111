// The page commands that make this computer a host: start sharing on the
// network (and through a relay when one is set), start sharing through a
// relay only, and stop sharing. The two starts are tasks of the runtime (their
// links run on the executor they are awaited on); the stop runs on the
// shell's main thread. Their state lives in ACTIVE_MONITOR, HOST_SINK and
// STREAMING_SESSION, each replaced under its own lock, one at a time.
//
// One sharing at a time: starts take turns (see sharing_turns.h), a start
// first stops the sharing in place, and a start that fails to start its
// capture, or that a stop overtook, takes back the links it started.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "engine/core/app_handle.h"
#include "engine/core/host_port.h"
#include "engine/session/capture_environment.h"
#include "engine/session/streaming_session.h"
#include "engine/transport/host_session.h"
#include "engine/transport/relay_host.h"
#include "engine/transport/tcp_host_listener.h"

namespace pellox {

class Engine;

// What the starts build on; the desktop's by default. Tests put an ephemeral
// port, fakes and short pauses here.
struct HostingParts {
  // The LAN listener listens on 0.0.0.0 at this port.
  std::uint16_t listen_port = HOST_PORT;
  HostListenerOptions listener;
  std::chrono::steady_clock::duration relay_retry_delay = kRelayRetryDelay;
  std::chrono::steady_clock::duration relay_reregister_delay = kRelayReregisterDelay;
  // How long a start waits for the listening port that an earlier sharing is
  // still letting go of; after that the listener reports the bind failure.
  std::chrono::milliseconds port_release_wait{1000};
  ViewerLinkSetup link_setup;                                    // none: host_link_setup()
  std::function<void(std::uint32_t monitor_id)> select_monitor;  // none: the desktop's
  std::function<CaptureEnvironment()> capture_environment;       // none: the desktop's
  std::function<std::expected<void, std::string>(const StreamingSession&)> start_capture =
      start_capture_thread;
  std::function<std::optional<std::string>()> local_address;  // none: the local address probe
  std::function<std::string()> device_id;                     // none: get_pellox_id
  std::function<std::string()> unattended_password;           // none: get_unattended_password
  std::function<bool()> ask_consent;                          // none: get_ask_consent
};

// The relay address the LAN start registers with: `relay_addr` trimmed, or
// none when that is empty or starts with "127." or "localhost" (case-sensitive).
std::optional<std::string> relay_registration_address(std::string_view relay_addr);

// Shares monitor `monitor_id` on the local network, and also through the relay
// unless relay_registration_address rules it out. Answers the endpoint viewers
// on the network connect to ("{local IPv4}:7878", else "127.0.0.1:7878").
asio::awaitable<std::expected<std::string, std::string>> start_streaming_session(
    Engine& engine, std::uint32_t monitor_id, std::uint32_t target_fps, std::string relay_addr,
    std::optional<std::string> token, std::shared_ptr<AppHandle> app, HostingParts parts = {});

// Shares through the relay at `relay_addr` (as given) only; answers the device ID.
asio::awaitable<std::expected<std::string, std::string>> start_streaming_session_relay(
    Engine& engine, std::uint32_t monitor_id, std::uint32_t target_fps, std::string relay_addr,
    std::optional<std::string> token, std::shared_ptr<AppHandle> app, HostingParts parts = {});

// Stops the capture, the listener and the relay registration, and ends every
// host session in progress. Nothing hosted: nothing happens.
void stop_streaming_session(Engine& engine);

// Takes the sharing's record and raises its links' stops, the capture left
// alone.
void stop_hosting(Engine& engine);

}  // namespace pellox
