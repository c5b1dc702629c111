// The tests' own X server listens only in the network namespace it was
// started in: test binaries in other namespaces share /tmp, pick display
// numbers of their own, and would take over or remove a socket file there.
#include "support/xvfb_server.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace pellox::test {
namespace {

// The names of the Unix sockets that process `pid` has open ("@…" for the
// abstract ones, a path for those in the file system).
std::vector<std::string> unix_socket_names(pid_t pid) {
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator(proc / "fd", error)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::vector<std::string> names;
  std::ifstream table(proc / "net" / "unix");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, state, inode, path;
    fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path;
    if (!path.empty() && inodes.contains(inode)) names.push_back(path);
  }
  return names;
}

TEST(XvfbServerTest, ListensOnlyInItsOwnNetworkNamespaceAndEndsOnStop) {
  auto server = XvfbServer::start({.width = 320, .height = 240, .depth = 24});
  ASSERT_TRUE(server.has_value()) << server.error();
  const pid_t pid = (*server)->pid();
  const auto names = unix_socket_names(pid);
  const std::string abstract = "@/tmp/.X11-unix/X" + std::to_string((*server)->display_number());
  EXPECT_NE(std::find(names.begin(), names.end(), abstract), names.end()) << abstract;
  for (const auto& name : names) {
    EXPECT_FALSE(name.starts_with("/")) << "a socket in the file system: " << name;
  }

  (*server)->stop();
  EXPECT_FALSE((*server)->running());
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace pellox::test
