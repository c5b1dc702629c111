// A received file while its bytes arrive. It is written under a temporary
// name in the received folder ("{name}.part", numbered like the name when
// that is taken) and gets its real name only once it is complete, so a file
// under its real name is always whole. Dropped or discarded before that, it
// is closed and removed: a transfer that never ends leaves nothing behind.
//
// Used from the receiving connection's task only, like the table it sits in.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/file_transfer/file_descriptor.h"

namespace pellox {

// What a file's temporary name adds to it.
inline constexpr std::string_view kPartialFileSuffix = ".part";

class PartialFile {
 public:
  // Creates the first free "{numbered name}.part" in `folder`: 0600, a new
  // file only (O_EXCL), never through a symlink. `name` is a cleaned name.
  static std::expected<PartialFile, std::string> create(const std::filesystem::path& folder,
                                                        std::string_view name);

  PartialFile(PartialFile&& other) noexcept;
  PartialFile& operator=(PartialFile&& other) noexcept;
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile();

  // Where the bytes go now.
  const std::filesystem::path& path() const { return path_; }
  int fd() const { return file_.get(); }

  // Flushes the data to disk, closes the file and moves it to the first free
  // numbered form of `name` in its folder, never replacing what is there;
  // answers that path. On failure the file is removed.
  std::expected<std::filesystem::path, std::string> complete(std::string_view name);

  // Closes and removes the file; nothing once completed or discarded.
  void discard();

 private:
  PartialFile(std::filesystem::path path, FileDescriptor file);

  std::filesystem::path path_;  // empty once completed, discarded or moved from
  FileDescriptor file_;
};

}  // namespace pellox
