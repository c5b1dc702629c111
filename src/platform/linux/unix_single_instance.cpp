/*
 * Lets one copy of the program run per folder and passes later starts on to it. An exclusive flock
 * decides who is first: the winner binds a Unix socket and serves it from a thread, while a later
 * copy connects, sends its encoded arguments and waits for a one-byte acknowledgement. Both sides
 * check that the peer runs as the same user. The lock descriptor moves into the guard, so the
 * claim lasts as long as the guard does.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/hand_over_message.h"
#include "platform/single_instance.h"

namespace pellox {
namespace {

constexpr const char* kLockName = "pellox.lock";
constexpr const char* kSocketName = "pellox.sock";
// How long one side waits for the other before giving up on the exchange.
constexpr int kExchangeTimeoutMs = 2000;
// How long a later copy keeps trying while the holder of the lock is still
// setting up (or going away).
constexpr auto kClaimDeadline = std::chrono::seconds(3);
constexpr char kAck = 'K';

std::string system_text(const std::string& what, int error) {
  return what + ": " + std::system_category().message(error);
}

// Owns one descriptor, with -1 for none. A move leaves -1 in the source, and declaring the moves
// rules out copies, so two objects do not close the same number.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  int fd_;
};

// Uses lstat, so a symbolic link fails the directory test even when it leads to a private folder.
// The mask demands no rights for group and others: 0700 passes, 0750 does not.
bool is_private_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 077) == 0;
}

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& folder) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (folder / kSocketName).native();
  // The terminating zero must fit too, so a path exactly as long as sun_path is refused; the
  // memcpy below copies size + 1 bytes.
  if (path.size() >= sizeof address.sun_path) {
    return std::unexpected("socket path too long: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// The user id comes from the kernel's record of the peer, not from anything the peer sends.
bool same_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
         size == sizeof credentials && credentials.uid == ::geteuid();
}

// Waits until `fd` is ready for `events`; false on time-out or error.
bool wait_for(int fd, short events, int timeout_ms) {
  pollfd entry{.fd = fd, .events = events, .revents = 0};
  for (;;) {
    const int n = ::poll(&entry, 1, timeout_ms);
    // A signal starts the wait again with the full time-out.
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    if (!wait_for(fd, POLLOUT, kExchangeTimeoutMs)) return false;
    // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE would end the
    // process by default.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Loops because a stream may deliver fewer bytes than asked for. A recv of 0 means the peer closed
// early and counts as failure. The time-out starts anew for each piece.
bool receive_exact(int fd, char* out, std::size_t size) {
  while (size > 0) {
    if (!wait_for(fd, POLLIN, kExchangeTimeoutMs)) return false;
    const ssize_t n = ::recv(fd, out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<InstanceHandOver> receive_hand_over(int fd) {
  return read_hand_over(
      [fd](std::span<char> buffer) { return receive_exact(fd, buffer.data(), buffer.size()); });
}

// The order of the members matters. thread_ is last, so accept_loop starts when everything it uses
// has been built. lock_ is first and so is closed last, after the destructor has removed the
// socket; a new holder of the lock cannot have its own socket unlinked by this one.
class UnixSingleInstanceGuard final : public SingleInstanceGuard {
 public:
  UnixSingleInstanceGuard(Fd lock, Fd listener, Fd stop_read, Fd stop_write,
                          std::filesystem::path socket_path, HandOverCallback on_hand_over)
      : lock_(std::move(lock)),
        listener_(std::move(listener)),
        stop_read_(std::move(stop_read)),
        stop_write_(std::move(stop_write)),
        socket_path_(std::move(socket_path)),
        on_hand_over_(std::move(on_hand_over)),
        thread_([this] { accept_loop(); }) {}

  ~UnixSingleInstanceGuard() override {
    // The byte makes stop_read_ readable and so ends the endless poll. join() then waits for an
    // exchange or callback in progress, so the guard must not be destroyed from within its own
    // callback.
    const char stop = 1;
    (void)!::write(stop_write_.get(), &stop, 1);
    thread_.join();
    // Still under the lock, so the socket is ours to remove.
    ::unlink(socket_path_.c_str());
  }

 private:
  void accept_loop() {
    for (;;) {
      pollfd entries[2] = {{.fd = listener_.get(), .events = POLLIN, .revents = 0},
                           {.fd = stop_read_.get(), .events = POLLIN, .revents = 0}};
      if (::poll(entries, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Tested before the listener, so a waiting connection does not delay the stop.
      if (entries[1].revents != 0) return;
      if (entries[0].revents == 0) continue;
      Fd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer.valid()) continue;
      // A peer of another user is dropped before any of its bytes are read.
      if (!same_user(peer.get())) continue;
      auto hand_over = receive_hand_over(peer.get());
      if (!hand_over) continue;
      // Sent before the callback runs: it confirms that the message arrived whole, not that the
      // callback has succeeded, and the sender need not wait for that work.
      if (!send_all(peer.get(), std::string_view(&kAck, 1))) continue;
      try {
        on_hand_over_(std::move(*hand_over));
      } catch (...) {
        // A failing callback must not end the guard; the next start tries again.
      }
    }
  }

  Fd lock_;
  Fd listener_;
  Fd stop_read_;
  Fd stop_write_;
  std::filesystem::path socket_path_;
  HandOverCallback on_hand_over_;
  std::thread thread_;
};

// Holding the lock: replaces whatever socket is there (left by a copy that
// ended) and starts listening.
std::expected<InstanceClaim, std::string> listen_as_first(Fd lock, const sockaddr_un& address,
                                                          HandOverCallback on_hand_over) {
  ::unlink(address.sun_path);
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) return std::unexpected(system_text("socket", errno));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(system_text(std::string("bind ") + address.sun_path, errno));
  }
  ::chmod(address.sun_path, 0600);
  if (::listen(listener.get(), 16) != 0) return std::unexpected(system_text("listen", errno));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(system_text("pipe", errno));
  Fd stop_read(pipe_fds[0]);
  Fd stop_write(pipe_fds[1]);
  InstanceClaim claim;
  claim.guard = std::make_unique<UnixSingleInstanceGuard>(
      std::move(lock), std::move(listener), std::move(stop_read), std::move(stop_write),
      address.sun_path, std::move(on_hand_over));
  return claim;
}

// NobodyListening is the one outcome that claim_single_instance retries; the others end the claim
// at once.
enum class HandOverResult { Done, NobodyListening, Failed };

HandOverResult hand_over_to_running(const sockaddr_un& address, const std::string& message,
                                    std::string& error) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    error = system_text("socket", errno);
    return HandOverResult::Failed;
  }
  // Any connect failure counts as nobody listening, whether the socket file is absent or has lost
  // its listener. The deadline in claim_single_instance bounds the retries.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return HandOverResult::NobodyListening;
  }
  if (!same_user(fd.get())) {
    error = "the running copy belongs to another user";
    return HandOverResult::Failed;
  }
  char ack = 0;
  // A running copy that closes early, stays silent past the time-out or answers with another byte
  // gives Failed.
  if (!send_all(fd.get(), message) || !receive_exact(fd.get(), &ack, 1) || ack != kAck) {
    error = "the running copy did not take the hand-over";
    return HandOverResult::Failed;
  }
  return HandOverResult::Done;
}

}  // namespace

std::expected<std::filesystem::path, std::string> single_instance_folder_in(
    const char* runtime_dir, const std::filesystem::path& temp_root) {
  // A null, empty, relative or shared runtime folder falls through to a folder of our own under
  // temp_root.
  if (runtime_dir != nullptr && *runtime_dir == '/' && is_private_folder(runtime_dir)) {
    return std::filesystem::path(runtime_dir);
  }
  const std::filesystem::path folder = temp_root / ("pellox-" + std::to_string(::geteuid()));
  // EEXIST is accepted because an earlier start usually made the folder. Since anyone could have
  // created that name, the check below decides whether it may be used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(system_text("mkdir " + folder.native(), errno));
  }
  if (!is_private_folder(folder)) {
    return std::unexpected(folder.native() + " is not a private folder of this user");
  }
  return folder;
}

std::expected<std::filesystem::path, std::string> single_instance_folder() {
  return single_instance_folder_in(std::getenv("XDG_RUNTIME_DIR"), "/tmp");
}

std::expected<InstanceClaim, std::string> claim_single_instance(const std::filesystem::path& folder,
                                                                const InstanceHandOver& self,
                                                                HandOverCallback on_hand_over) {
  auto address = socket_address(folder);
  if (!address) return std::unexpected(address.error());
  const std::filesystem::path lock_path = folder / kLockName;
  // O_NOFOLLOW refuses a symbolic link in place of the lock file. The file stays behind after the
  // program ends; what counts is the flock on it, not its existence.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock.valid()) return std::unexpected(system_text("open " + lock_path.native(), errno));
  const std::string message = encode_hand_over(self);
  const auto deadline = std::chrono::steady_clock::now() + kClaimDeadline;
  for (;;) {
    // The lock decides who owns the socket; the kernel frees it when its
    // holder ends, however it ends.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      return listen_as_first(std::move(lock), *address, std::move(on_hand_over));
    }
    // EWOULDBLOCK means that another copy holds the lock. After EINTR the hand-over is tried as
    // well, and the loop comes back to the lock if nobody listens.
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return std::unexpected(system_text("flock " + lock_path.native(), errno));
    }
    std::string error;
    switch (hand_over_to_running(*address, message, error)) {
      case HandOverResult::Done:
        // A claim without a guard tells the caller that a running copy has taken the hand-over.
        return InstanceClaim{};
      case HandOverResult::Failed:
        return std::unexpected(error);
      case HandOverResult::NobodyListening:
        // The holder is still binding, or is going away: try both again.
        break;
    }
    // Tested after an attempt, so at least one hand-over is tried before giving up.
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(std::string("the running copy does not answer on ") +
                             address->sun_path);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace pellox
