#include "xvfb_server.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace pellox::test {
namespace {

// Xvfb compiles its keymap before it reports: on a busy two-core machine that
// alone can take tens of seconds.
constexpr int kStartTimeoutMs = 90'000;
// How long a server may take to end on SIGTERM before it is killed.
constexpr std::chrono::seconds kStopGrace{5};

int g_x_error_code = 0;

int record_x_error(Display*, XErrorEvent* event) {
  g_x_error_code = event->error_code;
  return 0;
}

// Reads the display number Xvfb writes to -displayfd once it is ready.
std::expected<int, std::string> read_display_number(int fd) {
  std::string text;
  while (text.find('\n') == std::string::npos) {
    pollfd waiter{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&waiter, 1, kStartTimeoutMs);
    if (ready == 0) return std::unexpected("Xvfb did not report a display in time");
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("poll: ") + std::strerror(errno));
    }
    std::array<char, 32> chunk{};
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::unexpected("Xvfb exited before it reported a display");
    text.append(chunk.data(), static_cast<std::size_t>(got));
  }
  return std::atoi(text.c_str());
}

}  // namespace

std::expected<std::unique_ptr<XvfbServer>, std::string> XvfbServer::start(
    const XvfbOptions& options) {
  // Servers started side by side by parallel test binaries can race for the
  // same display number, and the loser exits; it gets another go.
  std::expected<std::unique_ptr<XvfbServer>, std::string> started;
  for (int attempt = 0; attempt < 5; ++attempt) {
    started = start_once(options);
    if (started) break;
  }
  return started;
}

std::expected<std::unique_ptr<XvfbServer>, std::string> XvfbServer::start_once(
    const XvfbOptions& options) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  const std::string fd_text = std::to_string(fds[1]);
  const std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) +
                             "x" + std::to_string(options.depth);
  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls. No socket in /tmp/.X11-unix: every network
  // namespace numbers its displays from 0, and a server in another one would
  // take over or remove ours (or a desktop's own :0); the abstract socket
  // belongs to this namespace alone, and every client here finds it.
  std::array<const char*, 14> argv = {
      "Xvfb",      "-noreset", "-nolisten",    "tcp",
      "-nolisten", "unix",     "-displayfd",   fd_text.c_str(),
      "-screen",   "0",        screen.c_str(), options.randr ? "+extension" : "-extension",
      "RANDR",     nullptr};
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::unexpected(std::string("fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    // A test that crashes or is killed runs no destructor: the server (and so
    // every client of it) ends with the test.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::fcntl(fds[1], F_SETFD, 0);
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, STDIN_FILENO);
      ::dup2(null_fd, STDOUT_FILENO);
      ::dup2(null_fd, STDERR_FILENO);
    }
    ::execvp("Xvfb", const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  ::close(fds[1]);
  auto number = read_display_number(fds[0]);
  ::close(fds[0]);
  std::unique_ptr<XvfbServer> server(new XvfbServer(pid, number.value_or(-1)));
  if (!number) return std::unexpected(number.error());
  return server;
}

XvfbServer::~XvfbServer() { stop(); }

void XvfbServer::export_display() const { ::setenv("DISPLAY", display_name().c_str(), 1); }

void XvfbServer::stop() {
  if (pid_ <= 0) return;
  // On SIGTERM the server removes its socket and lock file; SIGKILL would
  // leave them behind, in the way of the next server on that number.
  ::kill(pid_, SIGTERM);
  const auto give_up = std::chrono::steady_clock::now() + kStopGrace;
  for (;;) {
    const pid_t reaped = ::waitpid(pid_, nullptr, WNOHANG);
    if (reaped == pid_ || (reaped < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= give_up) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
}

std::expected<void, std::string> XvfbServer::set_monitors(
    const std::vector<XvfbMonitor>& monitors) const {
  Display* display = XOpenDisplay(display_name().c_str());
  if (display == nullptr) return std::unexpected("cannot open " + display_name());
  const auto previous_handler = XSetErrorHandler(record_x_error);
  g_x_error_code = 0;
  const Window root = DefaultRootWindow(display);

  int count = 0;
  if (XRRMonitorInfo* existing = XRRGetMonitors(display, root, False, &count)) {
    for (int i = 0; i < count; ++i) {
      if (!existing[i].automatic) XRRDeleteMonitor(display, root, existing[i].name);
    }
    XRRFreeMonitors(existing);
  }
  RROutput screen_output = None;
  if (XRRScreenResources* resources = XRRGetScreenResources(display, root)) {
    if (resources->noutput > 0) screen_output = resources->outputs[0];
    XRRFreeScreenResources(resources);
  }
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const XvfbMonitor& wanted = monitors[i];
    const bool takes_output = i == 0 && screen_output != None;
    XRRMonitorInfo* info = XRRAllocateMonitor(display, takes_output ? 1 : 0);
    info->name = XInternAtom(display, wanted.name.c_str(), False);
    info->primary = wanted.primary ? True : False;
    info->x = wanted.x;
    info->y = wanted.y;
    info->width = wanted.width;
    info->height = wanted.height;
    info->mwidth = wanted.width / 4;
    info->mheight = wanted.height / 4;
    if (takes_output) info->outputs[0] = screen_output;
    XRRSetMonitor(display, root, info);
    XRRFreeMonitors(info);
  }
  XSync(display, False);
  const int error = g_x_error_code;
  XSetErrorHandler(previous_handler);
  XCloseDisplay(display);
  if (error != 0)
    return std::unexpected("setting monitors failed with X error " + std::to_string(error));
  return {};
}

}  // namespace pellox::test
