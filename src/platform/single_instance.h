// Keeps one copy of the program per user. The first copy to claim the guard
// holds a lock file and listens on a Unix socket beside it; a later copy finds
// the lock taken, connects, hands over its command line and working folder and
// is told that it may end (then it exits 0 before making any window).
//
// Caller: start-up, on the main thread, once, before the window exists. The
// first copy keeps the guard for the whole run. Its callback runs on the
// guard's own accept thread, one hand-over at a time, so the shell must
// marshal it to its event loop (g_main_context_invoke or the like); the
// guard's destructor stops and joins that thread, so it must not run on it.
// Only peers of the same user are heard: a connection from another uid is
// closed unread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pellox {

// What a later copy hands to the running one.
struct InstanceHandOver {
  std::vector<std::string> arguments;
  std::string working_folder;
};

using HandOverCallback = std::function<void(InstanceHandOver)>;

// Held by the first copy; closing it stops listening and frees the claim.
class SingleInstanceGuard {
 public:
  virtual ~SingleInstanceGuard() = default;
};

struct InstanceClaim {
  // Set when this copy is the first; empty when it handed over to a running
  // copy (and should end with exit code 0).
  std::unique_ptr<SingleInstanceGuard> guard;
  bool handed_over() const { return guard == nullptr; }
};

// The folder for the guard's files: `runtime_dir` (XDG_RUNTIME_DIR) when it is
// an absolute, owner-only folder of this user; else `temp_root`/pellox-<uid>,
// created 0700 and checked to be a real folder owned by this user only.
std::expected<std::filesystem::path, std::string> single_instance_folder_in(
    const char* runtime_dir, const std::filesystem::path& temp_root);

// The same for this process: XDG_RUNTIME_DIR, else /tmp.
std::expected<std::filesystem::path, std::string> single_instance_folder();

// Claims the guard in `folder` or hands `self` over to the copy that holds it.
// A socket left by a copy that crashed is taken over. Errors say why neither
// could be done.
std::expected<InstanceClaim, std::string> claim_single_instance(const std::filesystem::path& folder,
                                                                const InstanceHandOver& self,
                                                                HandOverCallback on_hand_over);

}  // namespace pellox
