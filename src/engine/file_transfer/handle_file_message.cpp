/*
 * Turns the peer's file messages into changes to the table of incoming files and events for the
 * page. An offer opens an entry, chunks append to it, and an end or a cancel takes it out. A
 * failure on our side goes through abort_incoming(), which drops the entry, sends FileCancel and
 * emits the cancelled event. file_link_handlers() binds this to one table that both of its
 * callbacks share.
 */
#include "engine/file_transfer/handle_file_message.h"

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "engine/file_transfer/file_events.h"
#include "engine/file_transfer/file_sends.h"
#include "engine/wire/wire_codec.h"

namespace pellox {
namespace {

// What the page and the console hear for a file whose link went before it was complete.
constexpr std::string_view kReceiveLinkLost = "connection lost, partial file removed";

// Gives up on the incoming transfer `id`: its partial file goes, the peer
// is told to stop, and the page learns it is over.
void abort_incoming(AppHandle& app, IncomingFiles& table, const OutboundQueue& to_peer,
                    std::uint64_t id) {
  // Finding no entry is fine: a failed finish_incoming_file() has already taken it out. After a
  // refused offer this removes an older entry still held under the same id.
  cancel_incoming_file(table, id);
  (void)to_peer.try_enqueue(encode_transport_message(msg::FileCancel{id}));
  emit_file_cancelled(app, id);
}

void on_offer(AppHandle& app, Logger& log, IncomingFiles& table, const OutboundQueue& to_peer,
              const msg::FileOffer& offer) {
  const auto created = create_incoming_file(table, offer.transfer_id, offer.name, offer.size);
  if (!created) {
    log.error("[Pellox File] receive " + std::to_string(offer.transfer_id) +
              " refused: " + created.error());
    abort_incoming(app, table, to_peer, offer.transfer_id);
    return;
  }
  emit_file_incoming(app, offer.transfer_id, created->name, created->path, offer.size);
}

void on_chunk(AppHandle& app, Logger& log, IncomingFiles& table, const OutboundQueue& to_peer,
              const msg::FileChunk& chunk) {
  const auto written = write_incoming_chunk(table, chunk.transfer_id, chunk.data);
  // No entry has this id, as with chunks that arrive after the transfer was aborted here; they are
  // dropped without an answer.
  if (!written) return;
  if (!*written) {
    // A failed write leaves the entry in place, so at() finds it; the path must be read before
    // abort_incoming() removes the entry.
    log.error("[Pellox File] write " + table.files.at(chunk.transfer_id).file.path().string() +
              " failed: " + written->error());
    abort_incoming(app, table, to_peer, chunk.transfer_id);
    return;
  }
  emit_file_progress(app, chunk.transfer_id, (*written)->received, (*written)->size);
}

void on_end(AppHandle& app, Logger& log, IncomingFiles& table, const OutboundQueue& to_peer,
            const msg::FileEnd& end) {
  const auto finished = finish_incoming_file(table, end.transfer_id);
  if (!finished) return;
  if (!*finished) {
    log.error("[Pellox File] flush of receive " + std::to_string(end.transfer_id) +
              " failed: " + finished->error());
    abort_incoming(app, table, to_peer, end.transfer_id);
    return;
  }
  emit_file_received(app, end.transfer_id, (*finished)->name, (*finished)->path);
}

void on_cancel(AppHandle& app, FileSends& sends, IncomingFiles& table,
               const msg::FileCancel& cancel) {
  // The id alone does not tell the direction, so both our sends and the incoming table are tried;
  // either call changes nothing for an id it does not hold.
  sends.cancel_send(cancel.transfer_id);
  cancel_incoming_file(table, cancel.transfer_id);
  emit_file_cancelled(app, cancel.transfer_id);
}

}  // namespace

void handle_file_message(AppHandle& app, FileSends& sends, IncomingFiles& table,
                         const OutboundQueue& to_peer, const TransportMessage& message) {
  Logger& log = sends.log();
  if (const auto* offer = std::get_if<msg::FileOffer>(&message)) {
    on_offer(app, log, table, to_peer, *offer);
  } else if (const auto* chunk = std::get_if<msg::FileChunk>(&message)) {
    on_chunk(app, log, table, to_peer, *chunk);
  } else if (const auto* end = std::get_if<msg::FileEnd>(&message)) {
    on_end(app, log, table, to_peer, *end);
  } else if (const auto* cancel = std::get_if<msg::FileCancel>(&message)) {
    on_cancel(app, sends, table, *cancel);
  }
}

void end_incoming_files(AppHandle& app, Logger& log, IncomingFiles& table) {
  // The table is already empty when the first event goes out, so a second call reports nothing.
  for (const auto& [id, name] : discard_incoming_files(table)) {
    log.error("[Pellox File] receive " + std::to_string(id) + " of " + name +
              " failed: " + std::string(kReceiveLinkLost));
    emit_file_receive_failed(app, id, name, kReceiveLinkLost);
  }
}

FileLinkHandlers file_link_handlers(AppHandle& app, FileSends& sends, OutboundQueue to_peer,
                                    ReceivedFolder folder) {
  // Shared because both callbacks use the table, and std::function needs copyable captures, which
  // the move-only PartialFile entries are not. The table goes with the last callback.
  auto table =
      std::make_shared<IncomingFiles>(IncomingFiles{.folder = std::move(folder), .files = {}});
  FileLinkHandlers handlers;
  handlers.message = [&app, &sends, to_peer = std::move(to_peer),
                      table](const TransportMessage& message) {
    handle_file_message(app, sends, *table, to_peer, message);
  };
  handlers.link_ended = [&app, &sends, table] { end_incoming_files(app, sends.log(), *table); };
  return handlers;
}

}  // namespace pellox
