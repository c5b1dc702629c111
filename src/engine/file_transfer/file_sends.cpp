/*
 * Runs each outgoing file on its own thread and tracks its cancel flag by transfer id. start()
 * registers the id before the thread exists, so a cancel arriving in between is kept, and stop()
 * raises stopping_ before it joins. mutex_ guards the id map and the sender list.
 */
#include "engine/file_transfer/file_sends.h"

#include <pthread.h>

#include <system_error>
#include <utility>

#include "engine/file_transfer/file_events.h"
#include "engine/file_transfer/file_send_worker.h"

namespace pellox {

FileSends::FileSends(std::shared_ptr<Logger> log) : log_(std::move(log)) {}

FileSends::~FileSends() { stop(); }

std::uint64_t FileSends::take_transfer_id() {
  const std::uint64_t id = next_transfer_id.fetch_add(1);
  const std::lock_guard lock(mutex_);
  cancelled_sends_[id] = false;
  return id;
}

void FileSends::cancel_send(std::uint64_t id) {
  const std::lock_guard lock(mutex_);
  // Looks the id up instead of indexing with [], which would insert an entry for an id that is no
  // running send.
  if (const auto it = cancelled_sends_.find(id); it != cancelled_sends_.end()) it->second = true;
}

bool FileSends::is_send_cancelled(std::uint64_t id) const {
  if (stopping_.load()) return true;
  const std::lock_guard lock(mutex_);
  const auto it = cancelled_sends_.find(id);
  return it != cancelled_sends_.end() && it->second;
}

void FileSends::clear_send_cancel(std::uint64_t id) {
  const std::lock_guard lock(mutex_);
  cancelled_sends_.erase(id);
}

// The caller holds mutex_. Dropping a Sender joins its thread, so only those with the flag set may
// go: a live one could be waiting for this same mutex.
void FileSends::reap_finished_locked() {
  // A finished sender has left its body; joining it waits for its last
  // instructions only.
  senders_.remove_if([](const Sender& sender) { return sender.done->load(); });
}

std::expected<std::uint64_t, std::string> FileSends::start(std::shared_ptr<AppHandle> app,
                                                           std::filesystem::path path,
                                                           OutboundQueue queue) {
  if (stopping_.load()) return std::unexpected(std::string("the engine is stopping"));
  const std::uint64_t id = take_transfer_id();
  emit_file_send_started(*app, id, outgoing_file_name(path));
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    const std::lock_guard lock(mutex_);
    reap_finished_locked();
    senders_.push_back(Sender{
        std::jthread([this, app, path = std::move(path), queue = std::move(queue), id, done] {
          pthread_setname_np(pthread_self(), "pellox-file");
          file_send_worker(*this, app, path, queue, id);
          done->store(true);
        }),
        done});
  } catch (const std::system_error& error) {
    // Unwinding has already released the lock, so this call can take it. The started event is out
    // by now, hence the cancelled event that follows.
    clear_send_cancel(id);
    emit_file_cancelled(*app, id);
    return std::unexpected(std::string(error.what()));
  }
  return id;
}

bool FileSends::busy() const {
  const std::lock_guard lock(mutex_);
  for (const Sender& sender : senders_) {
    if (!sender.done->load()) return true;
  }
  return false;
}

void FileSends::stop() {
  stopping_.store(true);
  std::list<Sender> joining;
  {
    // Only the swap happens under the lock; joining under it would deadlock with a sender that
    // needs mutex_ to clear its id.
    const std::lock_guard lock(mutex_);
    joining.swap(senders_);
  }
  // jthread joins as the list goes.
  joining.clear();
}

}  // namespace pellox
