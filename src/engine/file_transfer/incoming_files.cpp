#include "engine/file_transfer/incoming_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "engine/file_transfer/received_file_name.h"

namespace pellox {
namespace {

std::string errno_text(int error) { return std::generic_category().message(error); }

// Opens the first numbered name that is free. O_EXCL makes "free" and
// "created" one step, so two offers never share a file, and refuses a
// symlink planted under the name instead of following it.
std::expected<std::pair<std::filesystem::path, FileDescriptor>, std::string> create_unique(
    const std::filesystem::path& folder, const std::string& name) {
  for (std::uint64_t n = 0;; ++n) {
    std::filesystem::path candidate = folder / numbered_file_name(name, n);
    const int fd =
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair{std::move(candidate), FileDescriptor(fd)};
    if (errno != EEXIST) return std::unexpected(errno_text(errno));
  }
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

std::expected<IncomingFileRef, std::string> create_incoming_file(IncomingFiles& table,
                                                                 std::uint64_t id,
                                                                 std::string_view offered_name,
                                                                 std::uint64_t size) {
  if (!table.files.contains(id) && table.files.size() >= kMaxIncomingFiles) {
    return std::unexpected("too many files at once (at most " + std::to_string(kMaxIncomingFiles) +
                           ")");
  }
  if (!table.folder) return std::unexpected(std::string("no folder for received files"));
  auto folder = table.folder();
  if (!folder) return std::unexpected(folder.error());
  std::string name = clean_received_file_name(offered_name);
  auto created = create_unique(*folder, name);
  if (!created) return std::unexpected(created.error());
  IncomingFileRef ref{name, created->first};
  table.files.insert_or_assign(id, IncomingFile{.path = std::move(created->first),
                                                .name = std::move(name),
                                                .file = std::move(created->second),
                                                .received = 0,
                                                .size = size});
  return ref;
}

std::optional<std::expected<ChunkProgress, std::string>> write_incoming_chunk(
    IncomingFiles& table, std::uint64_t id, std::span<const std::uint8_t> bytes) {
  const auto it = table.files.find(id);
  if (it == table.files.end()) return std::nullopt;
  IncomingFile& file = it->second;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(file.file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text(errno));
    if (n == 0) return std::unexpected(errno_text(ENOSPC));
    done += static_cast<std::size_t>(n);
  }
  file.received += bytes.size();
  return ChunkProgress{file.received, file.size};
}

std::optional<std::expected<IncomingFileRef, std::string>> finish_incoming_file(
    IncomingFiles& table, std::uint64_t id) {
  auto node = table.files.extract(id);
  if (node.empty()) return std::nullopt;
  IncomingFile& file = node.mapped();
  int error = 0;
  if (::fsync(file.file.get()) != 0) error = errno;
  if (!file.file.close() && error == 0) error = errno;
  if (error != 0) {
    remove_quietly(file.path);
    return std::unexpected(errno_text(error));
  }
  return IncomingFileRef{std::move(file.name), std::move(file.path)};
}

std::optional<std::string> cancel_incoming_file(IncomingFiles& table, std::uint64_t id) {
  auto node = table.files.extract(id);
  if (node.empty()) return std::nullopt;
  IncomingFile& file = node.mapped();
  file.file.close();
  remove_quietly(file.path);
  return std::move(file.name);
}

}  // namespace pellox
