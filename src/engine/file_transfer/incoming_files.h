// The files one connection is receiving, keyed by the peer's transfer id.
//
// Owned by the connection's session and used only from its task, so nothing
// here locks. A file is written under a temporary name until it is complete
// (see partial_file.h); dropping the table, or an entry, removes the partial
// files still open.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/file_transfer/partial_file.h"

namespace pellox {

// At most this many files are open for one connection at once.
inline constexpr std::size_t kMaxIncomingFiles = 32;

// Answers the folder received files go to, creating it when missing; asked
// once per offer.
using ReceivedFolder = std::function<std::expected<std::filesystem::path, std::string>()>;

struct IncomingFile {
  PartialFile file;            // its path is the temporary one
  std::string name;            // the cleaned offered name, without the numbering
  std::uint64_t received = 0;  // bytes written so far
  std::uint64_t size = 0;      // as announced; never trusted for allocation
};

struct IncomingFiles {
  ReceivedFolder folder;
  std::map<std::uint64_t, IncomingFile> files;
};

struct IncomingFileRef {
  std::string name;
  std::filesystem::path path;
};

struct ChunkProgress {
  std::uint64_t received = 0;
  std::uint64_t size = 0;
};

// Creates a new file (0600, never through a symlink, never an existing file)
// under the first free numbered temporary name and records it under `id`;
// answers the cleaned name and that temporary path. An older entry with that
// id is replaced, its partial file removed. Fails when the table is full or
// the file cannot be created.
std::expected<IncomingFileRef, std::string> create_incoming_file(IncomingFiles& table,
                                                                 std::uint64_t id,
                                                                 std::string_view offered_name,
                                                                 std::uint64_t size);

// Appends `bytes` to the file of `id`. None when there is no such entry; an
// error when the write failed (the entry stays, `received` unchanged).
std::optional<std::expected<ChunkProgress, std::string>> write_incoming_chunk(
    IncomingFiles& table, std::uint64_t id, std::span<const std::uint8_t> bytes);

// Removes the entry of `id`, flushes its data to disk, closes it and gives it
// the first free numbered form of its name; answers the name and that path.
// None when there is no such entry; an error when flushing, closing or
// naming failed, in which case the file is deleted.
std::optional<std::expected<IncomingFileRef, std::string>> finish_incoming_file(
    IncomingFiles& table, std::uint64_t id);

// Removes the entry of `id`, closes and deletes its file; answers its name,
// or none when there was no such entry.
std::optional<std::string> cancel_incoming_file(IncomingFiles& table, std::uint64_t id);

// Removes every entry, closing and deleting its file, for a connection that
// has ended; answers the ids and names, in order of id.
std::vector<std::pair<std::uint64_t, std::string>> discard_incoming_files(IncomingFiles& table);

}  // namespace pellox
