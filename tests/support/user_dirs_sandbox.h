// Test helpers for code that reads the user's folders from the environment.
//
// UserDirsSandbox points APPDATA, HOME, XDG_DATA_HOME and XDG_CONFIG_HOME
// into a fresh temporary folder and restores the environment and removes the
// folder when it goes away, so no test touches the real home. Build it before
// the test starts any thread, and change variables through it only.
//
// run_in_child runs a function in a forked child and hands back what it
// answered, for tests that change process-wide state (environment, host name,
// network namespace) that the parent must keep.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pellox::testing {

class UserDirsSandbox {
 public:
  UserDirsSandbox() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pellox-test-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    set("APPDATA", (root_ / "appdata").native());
    set("HOME", (root_ / "home").native());
    set("XDG_DATA_HOME", (root_ / "data").native());
    set("XDG_CONFIG_HOME", (root_ / "config").native());
  }
  UserDirsSandbox(const UserDirsSandbox&) = delete;
  UserDirsSandbox& operator=(const UserDirsSandbox&) = delete;
  ~UserDirsSandbox() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // Sets (or, with nothing, unsets) a variable until the sandbox goes away.
  void set(const std::string& name, std::optional<std::string> value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path app_data() const { return root_ / "appdata" / "Pellox"; }
  std::filesystem::path data_home() const { return root_ / "data"; }
  std::filesystem::path config_home() const { return root_ / "config"; }

 private:
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Runs `body` in a forked child; answers the text it returned, or nothing
// when the child did not finish normally.
inline std::optional<std::string> run_in_child(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    const std::string answer = body();
    std::size_t written = 0;
    while (written < answer.size()) {
      const ssize_t n = ::write(fds[1], answer.data() + written, answer.size() - written);
      if (n <= 0) ::_exit(2);
      written += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return answer;
}

inline unsigned file_mode(const std::filesystem::path& path) {
  return static_cast<unsigned>(std::filesystem::status(path).permissions() &
                               std::filesystem::perms::mask);
}

// One sandbox for a whole test binary, made before any test starts threads.
class UserDirsSandboxEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { sandbox = std::make_unique<UserDirsSandbox>(); }
  void TearDown() override { sandbox.reset(); }

  std::unique_ptr<UserDirsSandbox> sandbox;
};

// Registers the binary's sandbox; gtest owns it.
inline UserDirsSandboxEnvironment* register_user_dirs_sandbox() {
  return static_cast<UserDirsSandboxEnvironment*>(
      ::testing::AddGlobalTestEnvironment(new UserDirsSandboxEnvironment));
}

}  // namespace pellox::testing
