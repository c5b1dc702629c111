// Sending one file to the peer: FileOffer, FileChunk messages of at most
// kFileChunkSize bytes, then FileEnd, or FileCancel when either side cancels
// or the file cannot be read.
//
// start_file_send() is called by the send command (any thread) once it has
// the peer's queue; it starts a detached thread running file_send_worker().
// That thread alone waits for room on the queue, so a transfer is paced by
// the link and loses nothing, and it ends without a word when the queue
// closes (the connection is gone).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "engine/transport/app_handle.h"
#include "engine/transport/outbound_queue.h"
#include "engine/transport/transport_message.h"

namespace pellox {

inline constexpr std::size_t kFileChunkSize = 262'144;
// The sending end reports progress once more than this many bytes went out
// since its last report.
inline constexpr std::uint64_t kSendProgressStep = 999'999;

// The name a path is offered under: its last component when that is UTF-8,
// else "file".
std::string outgoing_file_name(const std::filesystem::path& path);

// Encodes `message` and waits for room on `queue`; Queued, Closed, or
// Cancelled once `cancelled` answers true while the queue stays full.
EnqueueResult send_message_blocking(const OutboundQueue& queue, const TransportMessage& message,
                                    const std::function<bool()>& cancelled = {});

// One read of the open file into `buffer`: the count, 0 at its end, or -1
// with errno set. None reads the file descriptor; tests make reads fail.
using FileChunkReader = std::function<ssize_t(int fd, std::span<std::uint8_t> buffer)>;

// The body of the sender thread for the transfer `id`, which must have come
// from take_transfer_id(); clears the id when it ends. Page events:
// "file-progress", then "file-sent" or "file-cancelled".
void file_send_worker(std::shared_ptr<AppHandle> app, std::filesystem::path path,
                      OutboundQueue queue, std::uint64_t id, FileChunkReader read = {});

// Takes a transfer id, emits "file-send-started" {id, name} and starts the
// sender thread; answers the id. Fails only when no thread can be started.
std::expected<std::uint64_t, std::string> start_file_send(std::shared_ptr<AppHandle> app,
                                                          std::filesystem::path path,
                                                          OutboundQueue queue);

}  // namespace pellox
