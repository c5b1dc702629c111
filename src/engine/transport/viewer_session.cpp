/*
 * Takes a viewer from the TCP connect, or an already open stream, through handshake and
 * credentials to the receive loop. Up to admission each wait can be cut by the stop: an empty
 * result then ends the task without an event, while a real failure emits connection-lost first.
 * Once admitted, stream_until_end starts the ping loop and the writer task, then passes each
 * message to handle_received, which sends pictures down a path of views and the rest through
 * DispatchReceived. ReceiveState holds what lasts between messages; its HeldProbe is shared with
 * the task that answers a host's probe late.
 */
#include "engine/transport/viewer_session.h"

#include <asio.hpp>

#include <sodium.h>

#include <asio/experimental/as_tuple.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/host_log.h"
#include "engine/secure/secure_channel.h"
#include "engine/transport/link_socket.h"
#include "engine/transport/link_task.h"
#include "engine/transport/page_events.h"
#include "engine/transport/page_payloads.h"
#include "engine/transport/running_writer.h"
#include "engine/transport/stale_pictures.h"
#include "engine/transport/tcp_connect.h"
#include "engine/transport/viewer_session_events.h"
#include "engine/transport/writer_task.h"
#include "engine/wire/wire_codec.h"

namespace pellox {
namespace {

using Bytes = std::vector<std::uint8_t>;

// until_stopped needs a default-constructible result.
template <typename T>
asio::awaitable<std::optional<T>> as_optional(asio::awaitable<T> operation) {
  // Adds one layer for callers to unwrap: with a result r from until_stopped, !r means stopped,
  // **r is what the operation returned, and ***r is the value inside when that is a std::expected.
  co_return co_await std::move(operation);
}

// True at 10, 50, 150, 300, 600 and so on, which keeps the page's log short on a long link. Zero
// would match as well, but receive_video counts the frame before it asks.
bool is_video_milestone(std::uint64_t frames) {
  return frames == 10 || frames == 50 || frames == 150 || frames % 300 == 0;
}

// The answer to the host's newest probe while the page is behind; a later
// probe's answer covers every earlier one, so only the newest is kept.
struct HeldProbe {
  // Empty when no answer is owed, which can happen while a wait is still running.
  std::optional<std::uint64_t> value;
  // Set before the wait is spawned and cleared when it ends, so that at most one wait runs for a
  // link.
  bool waiting = false;  // a wait for the page runs
};

// Caught up does not mean empty: 65536 pending bytes still pass, 65537 do not.
bool page_caught_up(const AppHandle& app) { return app.pending_event_bytes() <= kPageTakenBound; }

// Sends the probe's own value back unchanged. If the queue refuses the echo, it is lost; nothing
// here tries again.
void answer_probe(const OutboundQueue& sender, std::uint64_t value) {
  (void)sender.try_enqueue(encode_transport_message(msg::Pong{.timestamp_ms = value}),
                           OutboundKind::Echo);
}

// Answers the held probe once the page has caught up; ends with the link's queue.
asio::awaitable<void> answer_when_page_caught_up(std::shared_ptr<HeldProbe> held,
                                                 std::shared_ptr<AppHandle> app,
                                                 OutboundQueue sender) {
  // What this task uses came in by value, so it can go on after the receive loop and its
  // ReceiveState are gone.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!sender.is_closed()) {
    timer.expires_after(kPageCatchUpPoll);
    auto [error] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (error) break;
    if (!page_caught_up(*app)) continue;
    // The value is read only now, so probes 100, 120 and 140 that arrive during one wait get a
    // single answer, 140. It is empty if a newer probe found the page caught up and was answered
    // directly.
    if (held->value) answer_probe(sender, *held->value);
    held->value.reset();
    break;
  }
  // Reached from each way out of the loop; if it stayed true, no later probe could start a wait.
  held->waiting = false;
}

// What the receive loop keeps between messages.
struct ReceiveState {
  // The three references are borrowed from stream_until_end's frame, so this state must not
  // outlive that call.
  AppHandle& app;
  ViewerLinkHandlers& handlers;
  const OutboundQueue& sender;
  // For the waits on the page that the host's probes start.
  std::shared_ptr<AppHandle> app_ptr;
  std::shared_ptr<Logger> log;
  asio::any_io_executor executor;
  // Shared rather than owned, because a running answer_when_page_caught_up may still write to it
  // after this state is destroyed.
  std::shared_ptr<HeldProbe> held = std::make_shared<HeldProbe>();
  StalePictures stale{};
  // Counts every decoded picture, including those skipped as stale and never shown.
  std::uint64_t video_frames = 0;
  bool first_inbound = true;
  bool first_message = true;
  bool first_video = true;
  bool first_encoder = true;
};

// Counts and logs a picture first, then lets the stale check decide whether the page gets it. The
// log therefore tells what arrived, not what was shown. `at` is the arrival time that
// handle_received took before decoding.
void receive_video(ReceiveState& state, StalePictures::Clock::time_point at,
                   const EncodedVideoPacketView& packet) {
  ++state.video_frames;
  if (state.first_video) {
    state.first_video = false;
    emit_viewer_log(state.app, "first video frame received (" + std::to_string(packet.data.size()) +
                                   " bytes) — rendering");
  } else if (is_video_milestone(state.video_frames)) {
    emit_viewer_log(state.app, "receiving video — " + std::to_string(state.video_frames) +
                                   " frames decoded so far");
  }
  // Read before shows(), because judging this picture may end the catching up, and the line below
  // is meant for the picture that ends it.
  const bool catching_up = state.stale.catching_up();
  if (!state.stale.shows(at, packet.timestamp_ms)) return;
  // A silence after which nothing was skipped adds no line to the log.
  if (catching_up && state.stale.skipped() > 0) {
    emit_viewer_log(state.app, "link back after a silence — skipped " +
                                   std::to_string(state.stale.skipped()) +
                                   " pictures sent before it");
  }
  emit_video_packet(state.app, packet);
}

// Visitor for one decoded message. `whole` is kept beside the visited alternative because the file
// handling takes the complete message; both are borrowed for the length of the visit.
struct DispatchReceived {
  ReceiveState& state;
  const TransportMessage& whole;

  // Pictures never come this way: handle_received reads them as views.
  void operator()(const msg::Video&) const {}
  void operator()(const msg::Control& control) const {
    // Only the log line is limited to the first EncoderReady; each control message, repeated ones
    // too, goes on to the page.
    if (std::holds_alternative<control::EncoderReady>(control.message) && state.first_encoder) {
      state.first_encoder = false;
      emit_viewer_log(state.app, "encoder info received");
    }
    emit_control_message(state.app, control.message);
  }
  void operator()(const msg::Pong& pong) const {
    nlohmann::ordered_json stats;
    stats["latency_ms"] = pong_latency_ms(unix_time_ms_now(), pong.timestamp_ms);
    (void)state.app.emit("net-stats", json_text(stats));
  }
  // A host's probe of what this viewer has taken: echoed (ahead of what waits
  // to go) once the page has taken the pictures before it. A host that never
  // probes simply gets no echoes.
  void operator()(const msg::Ping& ping) const {
    // Handed on as well: the file handling ignores it.
    if (state.handlers.file_message) state.handlers.file_message(whole);
    // Noted before the page is checked, so that a probe whose answer is held back still tells the
    // stale check about the host's clock.
    state.stale.record_host_clock(StalePictures::Clock::now(), ping.timestamp_ms);
    HeldProbe& held = *state.held;
    if (page_caught_up(state.app)) {
      // Drops an older probe still held; otherwise the running wait would send its lower value
      // after this newer answer.
      held.value.reset();
      answer_probe(state.sender, ping.timestamp_ms);
      return;
    }
    held.value = ping.timestamp_ms;
    // The running wait reads the value when it answers, so it picks up the one just stored; a
    // second task would only poll for the same thing.
    if (held.waiting) return;
    held.waiting = true;
    spawn_link_task(state.executor,
                    answer_when_page_caught_up(state.held, state.app_ptr, state.sender),
                    LinkTaskEnd{state.log, {}});
  }
  void operator()(const msg::Clipboard& clipboard) const {
    if (state.handlers.clipboard_text) state.handlers.clipboard_text(clipboard.text);
  }
  void operator()(const msg::ClipboardImage& image) const {
    if (state.handlers.clipboard_image) state.handlers.clipboard_image(image.png);
  }
  // The four file messages; the file handling ignores the rest (Input, Ping,
  // Auth, AuthResult, SetStreamParams, QualityPreset are not for a viewer).
  template <typename Other>
  void operator()(const Other&) const {
    // The overloads above win for their own types, so a message type added later lands here
    // without a compile error.
    if (state.handlers.file_message) state.handlers.file_message(whole);
  }
};

// Logs the first message's outcome and every undecodable one; true when `decoded` holds a value.
template <typename Decoded>
bool note_decoded(ReceiveState& state, std::span<const std::uint8_t> bytes,
                  const std::expected<Decoded, WireError>& decoded) {
  // The flag is cleared on a failure too, so a bad first message gives two lines: this outcome and
  // the general one below.
  if (state.first_message) {
    state.first_message = false;
    emit_viewer_log(state.app, decoded ? std::string("first message decoded ok")
                                       : "first message decode FAILED: " + decoded.error());
  }
  if (!decoded) {
    emit_viewer_log(state.app, "undecodable message (" + std::to_string(bytes.size()) +
                                   " bytes): " + decoded.error());
  }
  return decoded.has_value();
}

// Runs to its end without a wait, so `bytes` may be a view that the next read replaces.
void handle_received(ReceiveState& state, std::span<const std::uint8_t> bytes) {
  // One moment serves both the silence tracking and the check of the picture, so the time spent
  // decoding does not shift between them.
  const StalePictures::Clock::time_point at = StalePictures::Clock::now();
  state.stale.record_message(at);
  if (state.first_inbound) {
    state.first_inbound = false;
    emit_viewer_log(state.app, "stream active — first inbound frame (" +
                                   std::to_string(bytes.size()) + " bytes)");
  }
  // A picture's image goes on to the page from the received bytes, without a copy of its own.
  if (is_video_message(bytes)) {
    const auto video = decode_video_message_view(bytes);
    // note_decoded has to come first: it returns false for a failed decode, and only a true result
    // allows the dereference.
    if (note_decoded(state, bytes, video)) receive_video(state, at, *video);
    return;
  }
  const auto decoded = decode_transport_message(bytes);
  if (note_decoded(state, bytes, decoded)) std::visit(DispatchReceived{state, *decoded}, *decoded);
}

enum class Decision { Admitted, Denied, Unexpected, NoAnswer };

// Only a decoded AuthResult can admit or deny. Bytes that do not decode and messages of another
// type are Unexpected, and every read that brought no message at all is NoAnswer.
Decision read_decision(const TimedSecureRead& answer) {
  if (answer.status != SecureReadStatus::Message) return Decision::NoAnswer;
  auto decoded = decode_transport_message(answer.message);
  if (!decoded) return Decision::Unexpected;
  const auto* result = std::get_if<msg::AuthResult>(&*decoded);
  if (!result) return Decision::Unexpected;
  return result->accepted ? Decision::Admitted : Decision::Denied;
}

asio::awaitable<void> stream_until_end(SecureReader& reader, SecureWriter writer,
                                       std::shared_ptr<AppHandle> app, OutboundReceiver receiver,
                                       OutboundQueue sender, const LinkStop& stop,
                                       const ViewerSessionOptions& options) {
  auto executor = co_await asio::this_coro::executor;
  emit_viewer_log(*app, "host accepted — starting stream");
  ViewerLinkHandlers handlers;
  // The handlers are made before the first read, so no clipboard or file message can arrive ahead
  // of them.
  if (options.link_setup) handlers = options.link_setup(sender, *app);
  spawn_link_task(executor, ping_loop(sender, options.ping_interval), LinkTaskEnd{options.log, {}});
  // Must run beside the read loop: pings and probe answers are only queued by their producers, and
  // this task is what sends them.
  RunningWriter running_writer(executor, secure_writer(std::move(receiver), std::move(writer)),
                               options.log);

  ReceiveState state{*app, handlers, sender, app, options.log, executor};
  // Catches a stop that was raised while the last message was being handled, before another read
  // starts.
  while (!stop.is_raised()) {
    auto read = co_await until_stopped(
        stop, as_optional(read_secure_message_view(reader, kAdmittedMessageCap)));
    if (!read) break;
    // A failed read is reported to the page, unlike a stop, which leaves the loop above without an
    // event.
    if (!**read) {
      const std::string& error = (**read).error();
      emit_viewer_log(
          *app, "read ended after " + std::to_string(state.video_frames) + " frames: " + error);
      emit_connection_lost(*app, "link error: " + error);
      break;
    }
    // The message is a view, so it is handled completely before the next read.
    handle_received(state, ***read);
  }

  if (handlers.link_ended) handlers.link_ended();
  // Waits for the writer task to finish, so that it does not run on after the session has
  // returned.
  co_await running_writer.end();
  handlers = {};
}

}  // namespace

asio::awaitable<void> run_viewer_session(asio::ip::tcp::socket stream,
                                         std::shared_ptr<AppHandle> app, std::string password,
                                         OutboundReceiver receiver, OutboundQueue sender,
                                         LinkStop stop, ViewerSessionOptions options) {
  tune_link_socket(stream);
  // Two halves let the receive loop read while the writer task sends.
  auto halves = split_connection(std::move(stream));
  auto handshake = co_await until_stopped(
      stop, as_optional(initiate_secure_channel(std::move(halves.read), std::move(halves.write))));
  if (!handshake) co_return;
  if (!**handshake) {
    emit_connection_lost(*app, (**handshake).error());
    co_return;
  }
  SecureChannel channel = std::move(***handshake);
  // Drops the moved-from result now instead of keeping it in the coroutine's frame for the whole
  // session.
  handshake.reset();
  options.log->info("[Pellox] Encrypted session established (viewer)");
  emit_viewer_log(*app, "secure channel established (encrypted)");

  TransportMessage credentials = msg::Auth{std::move(password)};
  Bytes auth = encode_transport_message(credentials);
  // A reference into the message itself, so the wipe reaches the string that was encoded and not a
  // copy of it.
  std::string& sent_password = std::get<msg::Auth>(credentials).password;
  sodium_memzero(sent_password.data(), sent_password.size());
  auto sent = co_await until_stopped(
      stop, write_secure_message(channel.writer, std::span<const std::uint8_t>(auth)));
  // The encoded copy has to last until the write is over, since the write reads it through a span.
  // Wiping it before the checks below covers a stopped and a failed write as well.
  sodium_memzero(auth.data(), auth.size());
  if (!sent) co_return;
  if (!*sent) {
    emit_connection_lost(*app, "failed to send authentication");
    co_return;
  }

  emit_viewer_log(*app, "sent credentials — waiting for host to accept…");
  auto answer = co_await until_stopped(
      stop,
      read_secure_message_with_timeout(channel.reader, options.auth_wait, kPreAdmissionMessageCap));
  if (!answer) co_return;
  // Each outcome but Admitted ends the session with exactly one connection-lost event; only
  // Admitted goes on to the stream.
  switch (read_decision(*answer)) {
    case Decision::Admitted:
      break;
    case Decision::Denied:
      emit_connection_lost(*app, "Connection request was denied.");
      co_return;
    case Decision::Unexpected:
      emit_connection_lost(*app, "unexpected response from host");
      co_return;
    case Decision::NoAnswer:
      emit_connection_lost(*app, "no response from host (timed out)");
      co_return;
  }
  // The reader is lent by reference and stays in this frame, which lives on because the call is
  // awaited here; the writer is moved out, since the writer task takes it over.
  co_await stream_until_end(channel.reader, std::move(channel.writer), std::move(app),
                            std::move(receiver), std::move(sender), stop, options);
}

asio::awaitable<void> direct_viewer_connect(std::string address, std::string password,
                                            std::shared_ptr<AppHandle> app,
                                            OutboundReceiver receiver, OutboundQueue sender,
                                            LinkStop stop, ViewerSessionOptions options) {
  auto connected = co_await connect_tcp(address, stop, options.connect_timeout);
  // An empty result means the stop was raised while connecting, so no event is sent; an error
  // inside the result is reported below.
  if (!connected) co_return;
  if (!*connected) {
    emit_connection_lost(*app, "connect failed: " + connected->error());
    co_return;
  }
  options.log->info("[Pellox Tcp] Connected to host at " + address);
  co_await run_viewer_session(std::move(**connected), std::move(app), std::move(password),
                              std::move(receiver), std::move(sender), std::move(stop),
                              std::move(options));
}

}  // namespace pellox
