#include "engine/file_transfer/file_send_worker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/file_transfer/file_descriptor.h"
#include "engine/file_transfer/file_events.h"
#include "engine/file_transfer/file_sends.h"
#include "engine/wire/wire_codec.h"
#include "platform/utf8_text.h"

namespace pellox {
namespace {

// What the page and the console hear when the link goes before the file is out.
constexpr std::string_view kSendLinkLost = "connection lost";

std::string errno_text(int error) { return std::generic_category().message(error); }

// Opens `path` for reading and makes sure it is a regular file. O_NONBLOCK
// keeps a FIFO from holding the open until some writer appears.
std::expected<FileDescriptor, std::string> open_regular_file(const std::filesystem::path& path,
                                                             std::uint64_t& size) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file) return std::unexpected(errno_text(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(errno_text(errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(errno_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(errno_text(errno));
  }
  size = static_cast<std::uint64_t>(info.st_size);
  return file;
}

// One read, retried when interrupted: the count, 0 at the end, -1 on error.
ssize_t read_some(const FileChunkReader& read, int fd, std::vector<std::uint8_t>& buffer) {
  for (;;) {
    const ssize_t n = read ? read(fd, buffer) : ::read(fd, buffer.data(), buffer.size());
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Forgets the transfer id however the thread ends.
struct SendIdGuard {
  FileSends& sends;
  std::uint64_t id;
  ~SendIdGuard() { sends.clear_send_cancel(id); }
};

}  // namespace

std::string outgoing_file_name(const std::filesystem::path& path) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::string name = std::filesystem::path(text).filename().string();
  if (name.empty() || name == "." || name == ".." || name == "/" || !is_valid_utf8(name)) {
    return "file";
  }
  return name;
}

EnqueueResult send_message_blocking(const OutboundQueue& queue, const TransportMessage& message,
                                    const std::function<bool()>& cancelled) {
  return queue.enqueue_waiting(encode_transport_message(message), cancelled);
}

void file_send_worker(FileSends& sends, std::shared_ptr<AppHandle> app,
                      const std::filesystem::path& path, const OutboundQueue& queue,
                      std::uint64_t id, FileChunkReader read) {
  const SendIdGuard guard{sends, id};
  const auto cancelled = [&sends, id] { return sends.is_send_cancelled(id); };
  // The page hears at once; the FileCancel may still wait for room (on a
  // stalled link until it closes, or until the engine stops).
  const auto cancel = [&] {
    emit_file_cancelled(*app, id);
    (void)send_message_blocking(queue, msg::FileCancel{id}, [&sends] { return sends.stopping(); });
  };

  std::uint64_t size = 0;
  auto file = open_regular_file(path, size);
  if (!file) {
    sends.log().error("[Pellox File] open " + path.string() + " failed: " + file.error());
    emit_file_cancelled(*app, id);
    return;
  }
  const std::string name = outgoing_file_name(path);
  // True when the message was queued; a cancel while waiting for room is
  // passed on to the page and the peer, a closed link ends the send as failed.
  const auto queued = [&](const TransportMessage& message) {
    const EnqueueResult result = send_message_blocking(queue, message, cancelled);
    if (result == EnqueueResult::Cancelled) cancel();
    if (result == EnqueueResult::Closed) {
      sends.log().error("[Pellox File] send " + std::to_string(id) + " of " + path.string() +
                        " failed: " + std::string(kSendLinkLost));
      emit_file_send_failed(*app, id, name, kSendLinkLost);
    }
    return result == EnqueueResult::Queued;
  };

  if (!queued(msg::FileOffer{id, name, size})) return;
  std::vector<std::uint8_t> buffer(kFileChunkSize);
  std::uint64_t total = 0;
  std::uint64_t since_progress = 0;
  for (;;) {
    if (cancelled()) return cancel();
    const ssize_t n = read_some(read, file->get(), buffer);
    if (n < 0) {
      sends.log().error("[Pellox File] read " + path.string() + " failed: " + errno_text(errno));
      return cancel();
    }
    if (n == 0) {
      if (queued(msg::FileEnd{id})) emit_file_sent(*app, id, name, size);
      return;
    }
    const auto count = static_cast<std::size_t>(n);
    if (!queued(
            msg::FileChunk{id, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n)})) {
      return;
    }
    total += count;
    since_progress += count;
    if (since_progress > kSendProgressStep) {
      emit_file_progress(*app, id, total, size);
      since_progress = 0;
    }
  }
}

}  // namespace pellox
