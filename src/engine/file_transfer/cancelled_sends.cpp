/*
 * Tracks running sends in one mutex-guarded map from transfer ID to cancel flag. Taking an ID adds
 * its entry, a cancel sets the flag, and clearing erases the entry, so each ID taken must be
 * cleared or its entry stays.
 */
#include "engine/file_transfer/cancelled_sends.h"

#include <map>
#include <mutex>

namespace pellox {

std::atomic<std::uint64_t> NEXT_TRANSFER_ID{1};

namespace {

// Running sends, each with whether a cancel reached it.
struct CancelledSends {
  std::mutex lock;
  std::map<std::uint64_t, bool> running;
};

CancelledSends& cancelled_sends() {
  static CancelledSends CANCELLED_SENDS;
  return CANCELLED_SENDS;
}

}  // namespace

std::uint64_t take_transfer_id() {
  const std::uint64_t id = NEXT_TRANSFER_ID.fetch_add(1);
  auto& sends = cancelled_sends();
  const std::lock_guard guard(sends.lock);
  sends.running[id] = false;
  return id;
}

void cancel_send(std::uint64_t id) {
  auto& sends = cancelled_sends();
  const std::lock_guard guard(sends.lock);
  // Looked up with find because operator[] would add an entry for an unknown ID.
  if (const auto it = sends.running.find(id); it != sends.running.end()) it->second = true;
}

bool is_send_cancelled(std::uint64_t id) {
  auto& sends = cancelled_sends();
  const std::lock_guard guard(sends.lock);
  const auto it = sends.running.find(id);
  // An ID that is unknown or already cleared counts as not cancelled.
  return it != sends.running.end() && it->second;
}

void clear_send_cancel(std::uint64_t id) {
  auto& sends = cancelled_sends();
  const std::lock_guard guard(sends.lock);
  sends.running.erase(id);
}

}  // namespace pellox
