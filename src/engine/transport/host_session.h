// The host side of one viewer link: the Noise responder, the credentials
// wait, the admission decision, the answer, and for an admitted viewer its
// place in the peer set, its writer task and the dispatch of what it sends.
//
// The TCP host listener runs one session per accepted connection, the relay
// host loop one at a time on its relay connection. A session runs on the
// executor of its socket, which must be a strand (or a one-thread
// io_context): its reads, its writer task and its handlers stay in order.
// Handlers run inline on that strand.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "engine/core/app_handle.h"
#include "engine/core/logger.h"
#include "engine/core/stream_params.h"
#include "engine/transport/admission.h"
#include "engine/transport/link_stop.h"
#include "engine/transport/outbound_receiver.h"
#include "engine/transport/peer_set.h"
#include "engine/transport/waiting_connections.h"
#include "engine/wire/transport_message.h"

namespace pellox {

// Before admission a viewer's message may be at most this long; after, the
// cap is generous enough for a clipboard image or a file chunk.
inline constexpr std::size_t kPreAdmissionMessageCap = 64 * 1024;
inline constexpr std::size_t kAdmittedMessageCap = 64 * 1024 * 1024;
// A viewer sends its credentials right after the handshake: a connection that
// keeps quiet longer is decided as one without a password.
inline constexpr std::chrono::milliseconds kCredentialsTimeout{5000};
inline constexpr std::chrono::milliseconds kHandshakeTimeout{5000};

// What an admitted link does with the viewer's input, clipboard and file
// messages. Input injection, the clipboard and file reception live above the
// transport layer, so the program fills these in; each runs inline on the
// session's strand and keeps its own failures.
struct ViewerLinkHandlers {
  std::function<void(const InputEvent&)> input;
  std::function<void(const std::string& text)> clipboard_text;
  std::function<void(std::span<const std::uint8_t> png)> clipboard_image;
  // Every message the table of file handling takes (the four file messages
  // and those it ignores).
  std::function<void(const TransportMessage&)> file_message;
  // Called first when the link ends: stops the clipboard watcher and removes
  // the files still being received, telling the page.
  std::function<void()> link_ended;
};

// Called once at admission with a sending end of the link's queue (for the
// clipboard watcher and refused file transfers): starts the clipboard watcher
// and makes the empty incoming-file table.
using ViewerLinkSetup = std::function<ViewerLinkHandlers(OutboundQueue queue, AppHandle& app)>;

// What every session of one sharing's link shares.
struct HostLinkConfig {
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<Logger> log = console_logger();
  // What a viewer's stream settings change; the engine's, shared with its capture.
  std::shared_ptr<StreamParams> stream_params = std::make_shared<StreamParams>();
  AdmissionSettings admission;
  std::shared_ptr<std::atomic<bool>> keyframe_request;
  std::shared_ptr<PeerList> peers;
  LinkStop stop;
  ViewerLinkSetup link_setup;
};

// Bounds of one session. The LAN listener and the relay loop set the
// handshake's; only the LAN listener keeps places for its connections.
struct HostSessionLimits {
  // From the end of the handshake.
  std::chrono::milliseconds credentials_timeout = kCredentialsTimeout;
  // When set, the handshake gives up after this long; otherwise it waits as
  // long as the link lives.
  std::optional<std::chrono::milliseconds> handshake_timeout;
  // A place among the connections that wait for admission, given back once
  // the viewer is decided or its consent prompt is shown (prompts have
  // places of their own).
  std::optional<WaitingConnections::Lease> waiting_slot;
  // Raised when a newer connection takes the place before then: the session
  // then ends without a word.
  LinkStop evicted;
};

// Runs the session to its end; reports only through console lines, page
// events and the state it changes. `queue` is the link's queue (capacity 64).
asio::awaitable<void> run_host_session(asio::ip::tcp::socket stream, std::string peer_label,
                                       OutboundChannel queue, std::uint64_t peer_id,
                                       HostLinkConfig config, HostSessionLimits limits = {});

// "ip:port", IPv6 addresses in brackets.
std::string endpoint_label(const asio::ip::tcp::endpoint& endpoint);

}  // namespace pellox
