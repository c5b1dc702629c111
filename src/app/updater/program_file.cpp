/*
 * Installs new program bytes by filling a temporary file in the program's folder and renaming it
 * over the program. The folder check can run early, but the replacement does not rely on it and
 * turns permission errors into the same user text itself. A guard object owns the temporary's
 * descriptor and path, so an early return closes and removes it until the rename has succeeded.
 */
#include "app/updater/program_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pellox {

namespace {

std::string not_writable(const std::filesystem::path& folder) {
  return "Pellox cannot update itself: its folder " + folder.string() +
         " is not writable. Update it the way it was installed.";
}

// A read-only file system counts as a permission error too, so the user gets the same advice.
bool is_permission_error(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// Closes the descriptor and, unless released, removes the file it was made for.
class TemporaryFile {
 public:
  TemporaryFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~TemporaryFile() {
    close();
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Forgets the descriptor even when closing fails, so the destructor cannot close a number that
  // may have been reused.
  int close() {
    const int result = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return result;
  }
  void release() { path_.clear(); }

 private:
  int fd_;
  std::string path_;
};

// Reads errno, so it has to be built before any other system call, including those in the
// temporary's destructor.
std::string failure(const char* step, const std::string& path) {
  return "installing the update failed: " + std::string(step) + " " + path + ": " +
         std::strerror(errno);
}

// write may take only part of the bytes, so the loop drops what was taken and continues; a call
// interrupted by a signal is repeated.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

std::expected<void, std::string> check_program_folder_writable(
    const std::filesystem::path& program) {
  const std::filesystem::path folder = program.parent_path();
  // Creating and renaming entries in a folder needs write and search permission on the folder, not
  // on the program file.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    if (is_permission_error(errno)) return std::unexpected(not_writable(folder));
    return std::unexpected(failure("checking", folder.string()));
  }
  return {};
}

std::expected<void, std::string> replace_program_file(const std::filesystem::path& program,
                                                      std::string_view bytes) {
  const std::filesystem::path folder = program.parent_path();
  // Same folder, so the rename stays on one file system and is atomic.
  std::string name = (folder / ".pellox-update-XXXXXX").string();
  // mkostemp fills in the X's inside `name`, so from here on `name` is the real path.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    if (is_permission_error(errno)) return std::unexpected(not_writable(folder));
    return std::unexpected(failure("creating a file in", folder.string()));
  }
  TemporaryFile temporary(fd, name);
  if (!write_all(fd, bytes)) return std::unexpected(failure("writing", name));
  // Flushed before the rename; otherwise a crash could leave the program's name on a file whose
  // contents never reached the disk.
  if (::fsync(fd) != 0) return std::unexpected(failure("flushing", name));
  // mkostemp creates the file for its owner only, and fchmod is not reduced by the umask.
  if (::fchmod(fd, 0755) != 0) return std::unexpected(failure("making executable", name));
  // Closed by hand because the destructor would ignore an error reported by close.
  if (temporary.close() != 0) return std::unexpected(failure("closing", name));
  if (::rename(name.c_str(), program.c_str()) != 0) {
    if (is_permission_error(errno)) return std::unexpected(not_writable(folder));
    return std::unexpected(failure("replacing", program.string()));
  }
  // The temporary name is gone after the rename, so the destructor has nothing left to remove.
  temporary.release();
  // The rename itself is only durable once the folder is flushed; the new
  // program is in place either way, so a failure here is not reported.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace pellox
