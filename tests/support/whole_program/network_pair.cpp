/*
 * Creates and deletes a pair of linked network namespaces by running ip commands, and moves single
 * threads between namespaces with setns. create() first clears pairs whose process has ended, then
 * makes the namespaces, the veth link and its addresses, and leaves the rest to set_link(), which
 * also restores the routes after a cut. Both parts need the rights to administer namespaces.
 * InNamespace affects the calling thread alone, so only sockets and children made by that thread
 * meanwhile belong to the other namespace.
 */
#include "support/whole_program/network_pair.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace pellox::test {
namespace {

using namespace std::chrono_literals;

// create() puts the process id right after this prefix and delete_left_over_pairs() reads it back
// from there, so the two must change together.
constexpr const char* kPrefix = "pellox-e2e-";
// Both ends can share the name because each lives in its own namespace.
constexpr const char* kVeth = "e2e0";

// Namespaces of a test that is no longer running.
void delete_left_over_pairs() {
  std::error_code error;
  // The folder may not exist before the first namespace is made; with the error argument the loop
  // then simply has no entries.
  for (const auto& entry : std::filesystem::directory_iterator("/run/netns", error)) {
    const std::string name = entry.path().filename();
    if (!name.starts_with(kPrefix)) continue;
    const std::string rest = name.substr(std::string(kPrefix).size());
    // atol stops at the dash: "pellox-e2e-4242-a" leaves "4242-a", which gives 4242.
    const pid_t owner = static_cast<pid_t>(std::atol(rest.c_str()));
    // Signal 0 only asks whether the process exists, and EPERM means that it does but belongs to
    // another user. A name without a number gives 0 and is deleted; kill(0, 0) would ask about the
    // test's own process group.
    if (owner > 0 && (::kill(owner, 0) == 0 || errno == EPERM)) continue;
    (void)run_command({"ip", "netns", "delete", name});
  }
}

}  // namespace

// Starts the command without a shell, so arguments need no quoting. argv must not be empty.
// Standard output is discarded while standard error stays visible; a command that cannot be
// started is reported as exit code 127.
std::expected<void, std::string> run_command(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected("fork failed");
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  std::string line;
  for (const std::string& arg : argv) line += (line.empty() ? "" : " ") + arg;
  const auto end = std::chrono::steady_clock::now() + 20s;
  int status = 0;
  // Polls instead of blocking so that the time limit can be kept. A command past it is killed and
  // then waited for, which leaves no zombie.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::unexpected(line + ": did not end");
    }
    std::this_thread::sleep_for(5ms);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected(line + ": failed with " + std::to_string(WEXITSTATUS(status)));
  }
  return {};
}

std::expected<std::unique_ptr<NetworkPair>, std::string> NetworkPair::create() {
  delete_left_over_pairs();
  std::unique_ptr<NetworkPair> pair(new NetworkPair());
  const std::string id = std::to_string(::getpid());
  // The names are set before any command runs, so the destructor also cleans up a half-made pair.
  // They depend on the process id alone, so one process can hold only one pair at a time.
  pair->names_[A] = kPrefix + id + "-a";
  pair->names_[B] = kPrefix + id + "-b";
  for (Side side : {A, B}) {
    if (auto made = run_command({"ip", "netns", "add", pair->names_[side]}); !made) {
      return std::unexpected(made.error());
    }
  }
  const std::vector<std::vector<std::string>> steps = {
      {"ip", "link", "add", kVeth, "netns", pair->names_[A], "type", "veth", "peer", "name", kVeth,
       "netns", pair->names_[B]},
      {"ip", "-n", pair->names_[A], "addr", "add", pair->address(A) + "/24", "dev", kVeth},
      {"ip", "-n", pair->names_[B], "addr", "add", pair->address(B) + "/24", "dev", kVeth},
      {"ip", "-n", pair->names_[A], "link", "set", "lo", "up"},
      {"ip", "-n", pair->names_[B], "link", "set", "lo", "up"},
  };
  for (const auto& step : steps) {
    if (auto done = run_command(step); !done) return std::unexpected(done.error());
  }
  if (auto up = pair->set_link(true); !up) return std::unexpected(up.error());
  return pair;
}

// Deleting a namespace takes its veth end along, so the link needs no command of its own. Failures
// are ignored, since a name may be set without its namespace having been made.
NetworkPair::~NetworkPair() {
  for (const std::string& name : names_) {
    if (!name.empty()) (void)run_command({"ip", "netns", "delete", name});
  }
}

std::string NetworkPair::address(Side side) const {
  return side == A ? "10.231.0.1" : "10.231.0.2";
}

std::vector<std::string> NetworkPair::exec_prefix(Side side) const {
  return {"ip", "netns", "exec", names_[side]};
}

// Both ends are raised before the routes are set, as the kernel refuses a route over a device that
// is down. "replace" works whether or not the route is there, so repeated calls do no harm.
std::expected<void, std::string> NetworkPair::set_link(bool up) {
  for (Side side : {A, B}) {
    if (auto done =
            run_command({"ip", "-n", names_[side], "link", "set", kVeth, up ? "up" : "down"});
        !done) {
      return done;
    }
  }
  if (!up) return {};
  // A link that went down lost its routes; the default one is ours to put back.
  for (Side side : {A, B}) {
    if (auto done =
            run_command({"ip", "-n", names_[side], "route", "replace", "default", "dev", kVeth});
        !done) {
      return done;
    }
  }
  return {};
}

InNamespace::InNamespace(const std::string& path) {
  // thread-self, not self: the latter names the main thread, whose namespace can differ from the
  // caller's.
  home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int target = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // If any step fails the thread stays where it was, so callers should check entered() before
  // relying on the move.
  entered_ = home_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
  if (target >= 0) ::close(target);
}

// Must run on the thread that ran the constructor, since setns moves only its caller.
InNamespace::~InNamespace() {
  if (entered_ && ::setns(home_, CLONE_NEWNET) != 0) {
    // A test thread left in the other namespace would reach the wrong network.
    std::abort();
  }
  if (home_ >= 0) ::close(home_);
}

}  // namespace pellox::test
