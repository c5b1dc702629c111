// One engine's outgoing files: their transfer ids, the cancels aimed at them
// and the sender threads that carry them.
//
// The send command calls start() (any thread); cancel_send() is called by the
// cancel command and by the sessions when the peer sends FileCancel; each
// sender thread tests its id and clears it when it ends. All of it is safe
// from any thread; each call holds the lock briefly. stop() cancels every
// send and joins every sender thread; the destructor does the same.
//
// Only ids of senders still running can be cancelled: a cancel for any other
// id (the peer numbers its own transfers, so its ids collide with ours) is
// forgotten at once and can never stop a later local transfer.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/core/app_handle.h"
#include "engine/core/logger.h"
#include "engine/wire/outbound_queue.h"

namespace pellox {

class FileSends {
 public:
  explicit FileSends(std::shared_ptr<Logger> log = console_logger());
  FileSends(const FileSends&) = delete;
  FileSends& operator=(const FileSends&) = delete;
  ~FileSends();

  // Takes a transfer id, emits "file-send-started" {id, name} and starts the
  // sender thread ("pellox-file"); answers the id. Fails when no thread can
  // be started, and after stop().
  std::expected<std::uint64_t, std::string> start(std::shared_ptr<AppHandle> app,
                                                  std::filesystem::path path, OutboundQueue queue);

  // Takes the next id and records it as a running send.
  std::uint64_t take_transfer_id();
  // Marks the send `id` as cancelled when it is still running; else nothing.
  void cancel_send(std::uint64_t id);
  bool is_send_cancelled(std::uint64_t id) const;
  // The send `id` has ended: forgets it and any cancel for it.
  void clear_send_cancel(std::uint64_t id);

  // Whether a sender thread is still at work.
  bool busy() const;
  // Cancels every send (also the final FileCancel stops waiting for room)
  // and joins every sender thread. Idempotent.
  void stop();
  bool stopping() const { return stopping_.load(); }

  Logger& log() const { return *log_; }

  // The next id to hand out; ids run 1, 2, 3, ... per engine.
  std::atomic<std::uint64_t> next_transfer_id{1};

 private:
  struct Sender {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap_finished_locked();

  std::shared_ptr<Logger> log_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  // Running sends, each with whether a cancel reached it.
  std::map<std::uint64_t, bool> cancelled_sends_;
  std::list<Sender> senders_;
};

}  // namespace pellox
