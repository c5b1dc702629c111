/*
 * Keeps the table of files being received in step with the partial files on disk. An entry is
 * added by an offer, filled chunk by chunk, and taken out by finishing, cancelling or discarding.
 * An empty optional means the id has no entry, whereas an unexpected value means the file
 * operation failed.
 */
#include "engine/file_transfer/incoming_files.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "engine/file_transfer/received_file_name.h"

namespace pellox {
namespace {

std::string errno_text(int error) { return std::generic_category().message(error); }

}  // namespace

std::expected<IncomingFileRef, std::string> create_incoming_file(IncomingFiles& table,
                                                                 std::uint64_t id,
                                                                 std::string_view offered_name,
                                                                 std::uint64_t size) {
  // With 32 entries a new id is refused, but an id already in the table passes, as replacing its
  // entry leaves the count unchanged.
  if (!table.files.contains(id) && table.files.size() >= kMaxIncomingFiles) {
    return std::unexpected("too many files at once (at most " + std::to_string(kMaxIncomingFiles) +
                           ")");
  }
  if (!table.folder) return std::unexpected(std::string("no folder for received files"));
  auto folder = table.folder();
  if (!folder) return std::unexpected(folder.error());
  std::string name = clean_received_file_name(offered_name);
  auto created = PartialFile::create(*folder, name);
  if (!created) return std::unexpected(created.error());
  // Copies the name and path before the moves below take them away.
  IncomingFileRef ref{name, created->path()};
  // When the id is already present, its old file is still on disk while the new one is created, so
  // a repeated "a.txt" can land in "a (1).txt.part"; the move assignment then removes the old
  // file.
  table.files.insert_or_assign(
      id, IncomingFile{
              .file = std::move(*created), .name = std::move(name), .received = 0, .size = size});
  return ref;
}

std::optional<std::expected<ChunkProgress, std::string>> write_incoming_chunk(
    IncomingFiles& table, std::uint64_t id, std::span<const std::uint8_t> bytes) {
  const auto it = table.files.find(id);
  if (it == table.files.end()) return std::nullopt;
  IncomingFile& file = it->second;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(file.file.fd(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text(errno));
    // Writing zero bytes sets no errno and could repeat forever, so it is reported as a full disk.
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
  // Numbering starts afresh from the plain name: a file written as "a (1).txt.part" becomes
  // "a.txt" if that is free by now.
  auto path = file.file.complete(file.name);
  if (!path) return std::unexpected(path.error());
  return IncomingFileRef{std::move(file.name), std::move(*path)};
}

std::optional<std::string> cancel_incoming_file(IncomingFiles& table, std::uint64_t id) {
  auto node = table.files.extract(id);
  if (node.empty()) return std::nullopt;
  IncomingFile& file = node.mapped();
  file.file.discard();
  return std::move(file.name);
}

std::vector<std::pair<std::uint64_t, std::string>> discard_incoming_files(IncomingFiles& table) {
  std::vector<std::pair<std::uint64_t, std::string>> discarded;
  for (auto& [id, file] : table.files) {
    file.file.discard();
    discarded.emplace_back(id, std::move(file.name));
  }
  // discard() has emptied each path, so the destructors run here have no file left to remove.
  table.files.clear();
  return discarded;
}

}  // namespace pellox
