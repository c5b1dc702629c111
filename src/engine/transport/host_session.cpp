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
#include "engine/transport/link_task.h"
#include "engine/transport/ping_loop.h"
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

// Runs `operation` until it completes (its result), the link is stopped or
// the connection's place goes to a newer one (none).
template <typename T>
asio::awaitable<std::optional<T>> until_stopped_or_evicted(const HostLinkConfig& config,
                                                           const HostSessionLimits& limits,
                                                           asio::awaitable<T> operation) {
  auto outcome =
      co_await until_stopped(limits.evicted, until_stopped(config.stop, std::move(operation)));
  if (!outcome) co_return std::nullopt;
  co_return std::move(*outcome);
}

// The credentials: the `Auth` password, or empty for anything else.
SecretText sent_password(const TimedSecureRead& read) {
  if (read.status != SecureReadStatus::Message) return {};
  auto message = decode_transport_message(read.message);
  if (!message) return {};
  if (auto* auth = std::get_if<msg::Auth>(&*message)) return SecretText::take(auth->password);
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
              const OutboundQueue& own_queue, const HostLinkConfig& config) {
  AppHandle& app = *config.app;
  StreamParams& stream_params = *config.stream_params;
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
                       encode_transport_message(msg::Pong{.timestamp_ms = m.timestamp_ms}),
                       OutboundKind::Echo);
                 },
                 [&](const msg::Pong& m) {
                   // The pictures the viewer got meanwhile are old: a fresh
                   // whole frame follows them at once, not at the next key.
                   if (own_queue.record_echo(m.timestamp_ms)) {
                     config.keyframe_request->exchange(true);
                   }
                   if (handlers.file_message) handlers.file_message(message);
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

// An admitted viewer's place in the link until the link ends: its peer, its
// handlers and its writer.
struct AdmittedLink {
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<Logger> log;
  std::shared_ptr<PeerList> peers;
  std::uint64_t peer_id = 0;
  ViewerLinkHandlers handlers;
  LinkStop writer_stop;

  // The clean-up of the link's end, run once whether the dispatch returned or threw.
  void end() {
    if (handlers.link_ended) handlers.link_ended();
    writer_stop.raise();
    remove_peer(*peers, peer_id);
    emit_viewer_count(*app, *peers);
    handlers = {};
    log->info("[Pellox] Host session ended");
  }
};

asio::awaitable<void> write_until_stopped(LinkStop stop, OutboundReceiver receiver,
                                          SecureWriter writer) {
  co_await until_stopped(stop, secure_writer(std::move(receiver), std::move(writer)));
}

// The admitted viewer's link: joins the peer set, starts the writer and
// dispatches what the viewer sends until the link breaks or is stopped.
asio::awaitable<void> serve_admitted(std::shared_ptr<AdmittedLink> link, SecureChannel& channel,
                                     OutboundChannel queue, const HostLinkConfig& config) {
  AppHandle& app = *link->app;
  add_peer(*link->peers, link->peer_id, queue.queue);
  emit_viewer_count(app, *link->peers);
  queue.receiver.discard_queued();
  config.keyframe_request->exchange(true);
  if (config.link_setup) link->handlers = config.link_setup(queue.queue, app);
  const auto executor = co_await asio::this_coro::executor;
  spawn_link_task(
      executor,
      write_until_stopped(link->writer_stop, std::move(queue.receiver), std::move(channel.writer)),
      LinkTaskEnd{link->log, {}});

  // Probes besides those behind each picture, so that echoes keep coming
  // while no video goes; the tick ends with the queue.
  spawn_link_task(executor, ping_loop(queue.queue, kProbeInterval, OutboundKind::Probe),
                  LinkTaskEnd{link->log, {}});

  const OutboundQueue& own_queue = queue.queue;
  for (;;) {
    // A view of the reader's buffer, decoded before the next read: a large message is not copied.
    auto read = co_await until_stopped(
        config.stop, read_secure_message_view(channel.reader, kAdmittedMessageCap));
    if (!read) co_return;
    if (!*read) {
      emit_host_log(app, "viewer link closed: " + read->error());
      co_return;
    }
    auto message = decode_transport_message(**read);
    if (message) dispatch(*message, link->handlers, own_queue, config);
  }
}

// The Noise handshake, with its lines; none when it failed, was stopped or
// the place went to a newer connection (the listener says so).
asio::awaitable<std::optional<SecureChannel>> secure_handshake(asio::ip::tcp::socket stream,
                                                               const std::string& peer_label,
                                                               const HostLinkConfig& config,
                                                               HostSessionLimits& limits) {
  AppHandle& app = *config.app;
  std::optional<Clock::time_point> deadline;
  if (limits.handshake_timeout) deadline = Clock::now() + *limits.handshake_timeout;

  tune_link_socket(stream);
  emit_host_log(app, "incoming connection from " + peer_label);

  auto handshake = co_await until_stopped(
      config.stop, accept_within(split_connection(std::move(stream)), deadline, limits.evicted));
  if (!handshake || !*handshake) co_return std::nullopt;
  if (!**handshake) {
    const std::string error = (*handshake)->error();
    config.log->error("[Pellox] host secure handshake failed: " + error);
    emit_host_log(app, "secure handshake failed: " + error);
    co_return std::nullopt;
  }
  std::optional<SecureChannel> channel(std::move(***handshake));
  handshake.reset();
  if (limits.waiting_slot) limits.waiting_slot->handshake_done();
  config.log->info("[Pellox] Encrypted session established (host) with " + peer_label);
  emit_host_log(app, "secure channel established — checking credentials");
  co_return channel;
}

// The credentials (the first message, whatever it is, within its own
// deadline) and the decision on them; none when stopped or evicted first.
asio::awaitable<std::optional<bool>> receive_and_decide(SecureChannel& channel,
                                                        const std::string& peer_label,
                                                        std::string remote_address,
                                                        const HostLinkConfig& config,
                                                        HostSessionLimits& limits) {
  const auto wait = std::chrono::duration_cast<Clock::duration>(limits.credentials_timeout);
  auto credentials = co_await until_stopped_or_evicted(
      config, limits,
      read_secure_message_with_timeout(channel.reader, wait, kPreAdmissionMessageCap));
  if (!credentials) co_return std::nullopt;
  SecretText sent = sent_password(*credentials);
  wipe(credentials->message);
  credentials.reset();
  AdmissionRequester requester{std::move(remote_address),
                               [&limits] { limits.waiting_slot.reset(); }};
  co_return co_await until_stopped_or_evicted(
      config, limits,
      decide_admission(peer_label, sent, config.admission, *config.app, *config.log,
                       std::move(requester)));
}

// The answer, written directly: the writer task does not exist yet (a failed
// write shows up as the first failed read of the dispatch loop). A refused
// viewer's link ends here; true when the admitted one goes on.
asio::awaitable<bool> answer(SecureChannel& channel, bool accepted, const std::string& peer_label,
                             const HostLinkConfig& config) {
  AppHandle& app = *config.app;
  if (!co_await until_stopped(
          config.stop, write_answer(channel.writer, encode_transport_message(
                                                        msg::AuthResult{.accepted = accepted})))) {
    co_return false;
  }
  emit_host_log(
      app, accepted ? "connection approved — viewer joining" : "connection denied / not approved");
  if (accepted) co_return true;

  config.log->info("[Pellox] Connection from " + peer_label + " denied/timed out");
  // Dropping the writer sends the end of the stream after the answer.
  { SecureWriter done = std::move(channel.writer); }
  co_await until_stopped(config.stop,
                         drain_for(channel.reader.read_half().socket(), kRefusalDrainTime));
  co_return false;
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
  asio::error_code no_address;
  const asio::ip::tcp::endpoint remote = stream.remote_endpoint(no_address);
  std::string remote_address = no_address ? std::string() : remote.address().to_string();
  auto channel = co_await secure_handshake(std::move(stream), peer_label, config, limits);
  if (!channel) co_return;
  const auto decided =
      co_await receive_and_decide(*channel, peer_label, std::move(remote_address), config, limits);
  if (!decided) co_return;
  limits.waiting_slot.reset();
  if (!co_await answer(*channel, *decided, peer_label, config)) co_return;

  // Admission: the rest runs as a task of its own, so that its end, thrown or
  // not, goes through the one clean-up.
  auto link = std::make_shared<AdmittedLink>();
  link->app = config.app;
  link->log = config.log;
  link->peers = config.peers;
  link->peer_id = peer_id;
  // Named, not temporaries of the co_await: GCC 12 destroys some of those twice.
  LinkTaskEnd end{config.log, [link] { link->end(); }};
  asio::awaitable<void> admitted = serve_admitted(link, *channel, std::move(queue), config);
  co_await run_link_task(std::move(admitted), std::move(end));
}

}  // namespace pellox
