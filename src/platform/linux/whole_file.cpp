/*
 * Reads, replaces and creates files as wholes and reports failures as system error texts. Both
 * writers put the content into a flushed temporary file beside the target, then make it appear
 * under the target name in one step: rename to replace, link to create only when absent. Whoever
 * opens the name therefore gets the old file or the complete new one, not a half-written one.
 */
#include "platform/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace pellox {
namespace {

std::string system_error_text(int error) { return std::system_category().message(error); }

// Owns one descriptor. close() stores -1 first, so the destructor cannot close the number again
// after it may have been reused elsewhere.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, so that a failing close (a lost write) can be reported.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

// write may accept only part of the data, so the loop drops what was taken and goes on. After
// EINTR nothing was taken and the call is repeated.
bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A temporary file beside `target` holding `content`, flushed to disk; removed
// again unless the caller takes it with release().
class StagedFile {
 public:
  static std::expected<StagedFile, std::string> write(const std::filesystem::path& target,
                                                      std::string_view content) {
    // Built from the full target path to stay in the same folder, since rename and link fail
    // across file systems. mkostemp fills in the X's in place, so name then holds the real path.
    std::string name = target.native() + ".tmp-XXXXXX";
    FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));  // mkostemp creates 0600
    if (fd.get() < 0) return std::unexpected(system_error_text(errno));
    // Owned from here on, so a failed write, flush or close below also removes the temporary file.
    StagedFile staged(std::move(name));
    if (!write_all(fd.get(), content) || ::fsync(fd.get()) != 0 || fd.close() != 0) {
      return std::unexpected(system_error_text(errno));
    }
    return staged;
  }
  // An empty path marks the source as holding nothing, so its destructor leaves the file alone.
  StagedFile(StagedFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  explicit StagedFile(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(system_error_text(errno));
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno));
    }
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

std::expected<void, std::string> replace_whole_file(const std::filesystem::path& path,
                                                    std::string_view content) {
  auto staged = StagedFile::write(path, content);
  if (!staged) return std::unexpected(staged.error());
  if (::rename(staged->path().c_str(), path.c_str()) != 0) {
    return std::unexpected(system_error_text(errno));
  }
  // The rename has used up the temporary name, so the destructor must not unlink it.
  staged->release();
  return {};
}

std::expected<bool, std::string> create_whole_file(const std::filesystem::path& path,
                                                   std::string_view content) {
  auto staged = StagedFile::write(path, content);
  if (!staged) return std::unexpected(staged.error());
  // link() fails when the name exists, so a racing creator never overwrites a
  // complete file that someone else made first.
  if (::link(staged->path().c_str(), path.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return std::unexpected(system_error_text(errno));
  }
  // No release() here: the destructor removes the temporary name while the content lives on under
  // the linked one.
  return true;
}

std::expected<void, std::string> create_private_folder(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::filesystem::create_directories(parent, error);
    if (error) return std::unexpected(error.message());
  }
  // Only this last folder is made with mode 0700; missing parents get the default mode.
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  // Saved at once, because later calls may change errno.
  const int mkdir_error = errno;
  if (mkdir_error == EEXIST) {
    if (std::filesystem::is_directory(path, error)) return {};
    return std::unexpected(system_error_text(ENOTDIR));
  }
  return std::unexpected(system_error_text(mkdir_error));
}

}  // namespace pellox
