// The clipboard state of one connection, shared by its session (which applies what the peer
// sends) and its clipboard watcher (which sends what changed locally). Copies share it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace pellox {

// Fingerprint of the content last seen on the local clipboard or last received; empty at
// first. The lock is held only to compare-and-store or to store.
struct ClipboardFingerprint {
  std::mutex mutex;
  std::string value;
};

struct ClipboardSync {
  std::shared_ptr<ClipboardFingerprint> last_fingerprint = std::make_shared<ClipboardFingerprint>();
  // The watcher polls while this is true; the session clears it when its link ends.
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace pellox
