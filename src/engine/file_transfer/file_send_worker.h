// Sending one file to the peer: FileOffer, FileChunk messages of at most
// kFileChunkSize bytes, then FileEnd, or FileCancel when either side cancels
// or the file cannot be read.
//
// FileSends::start() runs file_send_worker() on a sender thread of its own.
// That thread alone waits for room on the queue, so a transfer is paced by
// the link and loses nothing; when the queue closes (the connection is gone)
// it ends the transfer as failed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "engine/core/app_handle.h"
#include "engine/file_transfer/file_sends.h"
#include "engine/wire/outbound_queue.h"
#include "engine/wire/transport_message.h"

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
// from sends.take_transfer_id(); clears the id when it ends. Page events:
// "file-progress", then "file-sent", "file-cancelled" or "file-send-failed".
void file_send_worker(FileSends& sends, std::shared_ptr<AppHandle> app,
                      const std::filesystem::path& path, const OutboundQueue& queue,
                      std::uint64_t id, FileChunkReader read = {});

}  // namespace pellox
