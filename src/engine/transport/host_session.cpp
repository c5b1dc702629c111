#include "engine/transport/host_session.h"

#include <asio.hpp>

#include <sodium.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <expected>
#include <variant>

#include "engine/core/host_log.h"
#include "engine/core/stream_params.h"
#include "engine/secure/secure_channel.h"
#include "engine/secure/secure_reader.h"
#include "engine/secure/secure_writer.h"
#include "engine/transport/link_socket.h"
#include "engine/transport/stream_params_apply.h"
#include "engine/transport/writer_task.h"
#include "engine/wire/wire_codec.h"

namespace pellox {

namespace {

using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using HandshakeResult = std::expected<SecureChannel, std::string>;

// After a refusal the host reads (and drops) what the viewer still sends for
// at most this long, so closing does not reset the link before the viewer
// has read its answer.
constexpr std::chrono::milliseconds kRefusalDrainTime{2000};

template <class... Ts>
struct overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
overloaded(Ts...) -> overloaded<Ts...>;

// The handshake, bounded by `deadline` when one is given. None when the
// connection was evicted first.
asio::awaitable<std::optional<HandshakeResult>> accept_within(
    ConnectionHalves halves, std::optional<Clock::time_point> deadline, LinkStop evicted) {
  auto accept = [](ConnectionHalves h) -> asio::awaitable<std::optional<HandshakeResult>> {
    co_return co_await accept_secure_channel(std::move(h.read), std::move(h.write));
  };
  if (!deadline) co_return co_await accept(std::move(halves));
  asio::steady_timer timer(co_await asio::this_coro::executor, *deadline);
  auto outcome = co_await (accept(std::move(halves)) || timer.async_wait(asio::use_awaitable) ||
                           evicted.wait());
  if (outcome.index() == 1) co_return HandshakeResult(std::unexpected("handshake timed out"));
  if (outcome.index() == 2) co_return std::nullopt;
  co_return std::get<0>(std::move(outcome));
}

// The credentials: the `Auth` password, or empty for anything else.
std::string sent_password(const TimedSecureRead& read) {
  if (read.status != SecureReadStatus::Message) return {};
  auto message = decode_transport_message(read.message);
  if (!message) return {};
  if (auto* auth = std::get_if<msg::Auth>(&*message)) return std::move(auth->password);
  return {};
}

template <typename Bytes>
void wipe(Bytes& secret) {
  sodium_memzero(secret.data(), secret.size());
}

void emit_viewer_count(AppHandle& app, PeerList& peers) {
  std::lock_guard lock(peers.mutex);
  (void)app.emit("viewers", std::to_string(peers.entries.size()));
}

asio::awaitable<void> read_until_end(asio::ip::tcp::socket& socket) {
  std::array<std::uint8_t, 4096> dropped;
  for (;;) {
    auto [error, n] = co_await socket.async_read_some(
        asio::buffer(dropped), asio::experimental::as_tuple(asio::use_awaitable));
    if (error) co_return;
  }
}

asio::awaitable<void> drain_for(asio::ip::tcp::socket& socket, std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await (read_until_end(socket) || timer.async_wait(asio::use_awaitable));
}

asio::awaitable<void> write_answer(SecureWriter& writer, std::vector<std::uint8_t> answer) {
  (void)co_await write_secure_message(writer, answer);
}

void dispatch(const TransportMessage& message, ViewerLinkHandlers& handlers,
              const OutboundQueue& own_queue, AppHandle& app, StreamParams& stream_params) {
  std::visit(overloaded{
                 [&](const msg::Input& m) {
                   if (handlers.input) handlers.input(m.event);
                 },
                 [&](const msg::Clipboard& m) {
                   if (handlers.clipboard_text) handlers.clipboard_text(m.text);
                 },
                 [&](const msg::ClipboardImage& m) {
                   if (handlers.clipboard_image) handlers.clipboard_image(m.png);
                 },
                 [&](const msg::Ping& m) {
                   (void)own_queue.try_enqueue(
                       encode_transport_message(msg::Pong{.timestamp_ms = m.timestamp_ms}));
                 },
                 [&](const msg::SetStreamParams& m) {
                   emit_host_log(app, apply_stream_params(m, stream_params));
                 },
                 [&](const msg::QualityPreset& m) {
                   emit_host_log(app, apply_quality_preset(m, stream_params));
                 },
                 [&](const auto&) {
                   if (handlers.file_message) handlers.file_message(message);
                 },
             },
             message);
}

}  // namespace

std::string endpoint_label(const asio::ip::tcp::endpoint& endpoint) {
  const asio::ip::address address = endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

asio::awaitable<void> run_host_session(asio::ip::tcp::socket stream, std::string peer_label,
                                       OutboundChannel queue, std::uint64_t peer_id,
                                       HostLinkConfig config, HostSessionLimits limits) {
  AppHandle& app = *config.app;
  const LinkStop& stop = config.stop;
  const auto executor = co_await asio::this_coro::executor;
  std::optional<Clock::time_point> deadline;
  if (limits.handshake_timeout) deadline = Clock::now() + *limits.handshake_timeout;

  tune_link_socket(stream);
  emit_host_log(app, "incoming connection from " + peer_label);

  // Handshake.
  auto handshake = co_await until_stopped(
      stop, accept_within(split_connection(std::move(stream)), deadline, limits.evicted));
  // Stopped, or the place went to a newer connection (the listener says so).
  if (!handshake || !*handshake) co_return;
  if (!**handshake) {
    const std::string error = (*handshake)->error();
    config.log->error("[Pellox] host secure handshake failed: " + error);
    emit_host_log(app, "secure handshake failed: " + error);
    co_return;
  }
  SecureChannel channel = std::move(***handshake);
  handshake.reset();
  if (limits.waiting_slot) limits.waiting_slot->handshake_done();
  config.log->info("[Pellox] Encrypted session established (host) with " + peer_label);
  emit_host_log(app, "secure channel established — checking credentials");

  // Credentials: the first message, whatever it is, within its own deadline.
  const auto wait = std::chrono::duration_cast<Clock::duration>(limits.credentials_timeout);
  auto credentials = co_await until_stopped(
      stop, read_secure_message_with_timeout(channel.reader, wait, kPreAdmissionMessageCap));
  if (!credentials) co_return;
  std::string sent = sent_password(*credentials);
  wipe(credentials->message);
  credentials.reset();

  auto decided = co_await until_stopped(
      stop, decide_admission(peer_label, sent, config.admission, app, *config.log));
  wipe(sent);
  if (!decided) co_return;
  const bool accepted = *decided;
  limits.waiting_slot.reset();

  // Answer, directly: the writer task does not exist yet. A failed write
  // shows up as the first failed read of the dispatch loop.
  if (!co_await until_stopped(
          stop, write_answer(channel.writer,
                             encode_transport_message(msg::AuthResult{.accepted = accepted})))) {
    co_return;
  }
  emit_host_log(
      app, accepted ? "connection approved — viewer joining" : "connection denied / not approved");

  if (!accepted) {
    config.log->info("[Pellox] Connection from " + peer_label + " denied/timed out");
    // Dropping the writer sends the end of the stream after the answer.
    { SecureWriter done = std::move(channel.writer); }
    co_await until_stopped(stop, drain_for(channel.reader.read_half().socket(), kRefusalDrainTime));
    co_return;
  }

  // Admission.
  add_peer(*config.peers, peer_id, queue.queue);
  emit_viewer_count(app, *config.peers);
  queue.receiver.discard_queued();
  config.keyframe_request->exchange(true);
  OutboundQueue own_queue = queue.queue;
  ViewerLinkHandlers handlers;
  if (config.link_setup) handlers = config.link_setup(queue.queue, app);

  LinkStop writer_stop;
  asio::co_spawn(executor,
                 until_stopped(writer_stop,
                               secure_writer(std::move(queue.receiver), std::move(channel.writer))),
                 [](std::exception_ptr, bool) {});

  // Dispatch.
  std::optional<std::string> link_error;
  for (;;) {
    auto read =
        co_await until_stopped(stop, read_secure_message(channel.reader, kAdmittedMessageCap));
    if (!read) break;
    if (!*read) {
      link_error = read->error();
      break;
    }
    auto message = decode_transport_message(**read);
    if (message) dispatch(*message, handlers, own_queue, app, *config.stream_params);
  }

  // End.
  if (link_error) emit_host_log(app, "viewer link closed: " + *link_error);
  if (handlers.link_ended) handlers.link_ended();
  writer_stop.raise();
  remove_peer(*config.peers, peer_id);
  emit_viewer_count(app, *config.peers);
  config.log->info("[Pellox] Host session ended");
}

}  // namespace pellox
