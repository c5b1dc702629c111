#pragma once

// Other X clients for the clipboard tests: xclip as the program that copies or pastes, and
// a look at who owns CLIPBOARD. Include after gtest: Xlib's macros would break its headers.

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <expected>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pellox::test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::chrono::seconds kWaitLimit{10};

inline Bytes random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
  return bytes;
}

inline Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A child process with its standard input and output on pipes.
struct Child {
  pid_t pid = -1;
  int input = -1;
  int output = -1;
};

inline Child spawn(const std::vector<std::string>& args) {
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {};
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    // xclip reports every request it serves on standard error.
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0) ::dup2(null_fd, STDERR_FILENO);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  return Child{pid, in[1], out[0]};
}

inline int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool write_all(int fd, const Bytes& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t wrote = ::write(fd, data.data() + done, data.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// `xclip -o`: what another client gets when it asks for `target`.
inline std::expected<Bytes, std::string> xclip_read(const std::string& target) {
  Child child = spawn({"xclip", "-selection", "clipboard", "-o", "-t", target});
  if (child.pid < 0) return std::unexpected("cannot start xclip");
  ::close(child.input);
  Bytes got;
  const auto limit = std::chrono::steady_clock::now() + kWaitLimit;
  for (;;) {
    pollfd waiter{.fd = child.output, .events = POLLIN, .revents = 0};
    if (std::chrono::steady_clock::now() > limit || ::poll(&waiter, 1, 1000) < 0) break;
    std::array<std::uint8_t, 65536> chunk;
    const ssize_t n = ::read(child.output, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) continue;
    if (n <= 0) break;
    got.insert(got.end(), chunk.begin(), chunk.begin() + n);
  }
  ::close(child.output);
  ::kill(child.pid, SIGTERM);
  if (reap(child.pid) != 0) return std::unexpected("xclip -o -t " + target + " failed");
  return got;
}

inline Window clipboard_owner() {
  Display* display = XOpenDisplay(nullptr);
  const Window owner = XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False));
  XCloseDisplay(display);
  return owner;
}

inline bool wait_for_owner_other_than(Window previous) {
  const auto limit = std::chrono::steady_clock::now() + kWaitLimit;
  while (std::chrono::steady_clock::now() < limit) {
    const Window owner = clipboard_owner();
    if (owner != None && owner != previous) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// `xclip -i`: another program that owns the clipboard with `data` as `target` until it is
// ended or loses the clipboard.
class XclipOwner {
 public:
  XclipOwner(const std::string& target, const Bytes& data) {
    const Window before = clipboard_owner();
    child_ = spawn({"xclip", "-quiet", "-selection", "clipboard", "-i", "-t", target});
    write_all(child_.input, data);
    ::close(child_.input);
    owns_ = wait_for_owner_other_than(before);
  }
  XclipOwner(const XclipOwner&) = delete;
  XclipOwner& operator=(const XclipOwner&) = delete;
  ~XclipOwner() { stop(); }

  bool owns() const { return owns_; }

  void stop() {
    if (child_.pid < 0) return;
    ::kill(child_.pid, SIGTERM);
    reap(child_.pid);
    ::close(child_.output);
    child_.pid = -1;
  }

 private:
  Child child_;
  bool owns_ = false;
};

}  // namespace pellox::test
