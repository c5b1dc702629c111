// Test helpers for the command bridge: a reply recorder that keeps every
// answer with the thread it came from, and a call helper that waits for a
// task's answer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <asio.hpp>

#include "app/command_bridge.h"

namespace pellox::testing {

struct RecordedReply {
  std::uint64_t id = 0;
  ReplyStatus status = ReplyStatus::Ok;
  std::string json;
  std::thread::id thread;
  bool on_runtime = false;
};

class ReplyRecorder {
 public:
  explicit ReplyRecorder(asio::any_io_executor runtime = {}) : runtime_(std::move(runtime)) {}

  CommandReply reply() {
    return [this](std::uint64_t id, ReplyStatus status, std::string json) {
      const auto* io = runtime_ ? runtime_.target<asio::io_context::executor_type>() : nullptr;
      const bool on_runtime = io != nullptr && io->running_in_this_thread();
      const std::lock_guard lock(mutex_);
      replies_.push_back({id, status, std::move(json), std::this_thread::get_id(), on_runtime});
      changed_.notify_all();
    };
  }

  // The answer to call `id`, waiting up to 5 s for it.
  std::optional<RecordedReply> wait_for(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    std::optional<RecordedReply> found;
    changed_.wait_for(lock, std::chrono::seconds(5), [&] {
      for (const RecordedReply& r : replies_) {
        if (r.id == id) found = r;
      }
      return found.has_value();
    });
    return found;
  }

  std::vector<RecordedReply> replies() const {
    const std::lock_guard lock(mutex_);
    return replies_;
  }

 private:
  asio::any_io_executor runtime_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedReply> replies_;
};

inline PageCall page_call(std::uint64_t id, std::string command, std::string args_json) {
  return PageCall{id, std::move(command), nlohmann::ordered_json::parse(args_json)};
}

}  // namespace pellox::testing
