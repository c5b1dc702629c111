// The clipboard state of one connection, shared by its session (which applies what the peer
// sends) and its clipboard watcher (which sends what changed locally). Copies share it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace pellox {

// Fingerprint of the content last seen on the local clipboard or last received; empty at
// first. The lock is held only to compare-and-store or to store.
struct ClipboardFingerprint {
  std::mutex mutex;
  std::string value;
  // Received content being written, and written so far. A poll that overlaps a write may have
  // read what was on the clipboard before it, and must not take that for a local change: it
  // would send the peer's older content back over what the peer just copied.
  int applying = 0;
  std::uint64_t applied = 0;
};

struct ClipboardSync {
  std::shared_ptr<ClipboardFingerprint> last_fingerprint = std::make_shared<ClipboardFingerprint>();
  // The watcher polls while this is true; the session clears it when its link ends.
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace pellox
