#include "engine/file_transfer/partial_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "engine/file_transfer/received_file_name.h"

namespace pellox {
namespace {

std::string errno_text(int error) { return std::generic_category().message(error); }

// Gives `from` the name `to` unless something already has it; errno EEXIST
// then. A file system without the no-replace rename (NFS, say) gets a hard
// link, which refuses an existing name just the same.
bool rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL) return false;
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

}  // namespace

PartialFile::PartialFile(std::filesystem::path path, FileDescriptor file)
    : path_(std::move(path)), file_(std::move(file)) {}

PartialFile::PartialFile(PartialFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), file_(std::move(other.file_)) {}

PartialFile& PartialFile::operator=(PartialFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::exchange(other.path_, {});
    file_ = std::move(other.file_);
  }
  return *this;
}

PartialFile::~PartialFile() { discard(); }

std::expected<PartialFile, std::string> PartialFile::create(const std::filesystem::path& folder,
                                                            std::string_view name) {
  // O_EXCL makes "free" and "created" one step, so two offers never share a
  // file, and refuses a symlink planted under the name instead of following it.
  for (std::uint64_t n = 0;; ++n) {
    std::string temporary =
        numbered_file_name(name, n, kMaxFileNameBytes - kPartialFileSuffix.size());
    temporary += kPartialFileSuffix;
    std::filesystem::path candidate = folder / temporary;
    const int fd =
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return PartialFile(std::move(candidate), FileDescriptor(fd));
    if (errno != EEXIST) return std::unexpected(errno_text(errno));
  }
}

std::expected<std::filesystem::path, std::string> PartialFile::complete(std::string_view name) {
  int error = 0;
  if (::fsync(file_.get()) != 0) error = errno;
  if (!file_.close() && error == 0) error = errno;
  for (std::uint64_t n = 0; error == 0; ++n) {
    std::filesystem::path target = path_.parent_path() / numbered_file_name(name, n);
    if (rename_without_replacing(path_, target)) {
      path_.clear();
      return target;
    }
    if (errno != EEXIST) error = errno;
  }
  discard();
  return std::unexpected(errno_text(error));
}

void PartialFile::discard() {
  if (path_.empty()) return;
  if (file_) file_.close();
  std::error_code ignored;
  std::filesystem::remove(std::exchange(path_, {}), ignored);
}

}  // namespace pellox
