// A suspended asynchronous operation's completion handler, type-erased so that
// shared state behind a mutex can hold it. Completing posts the handler to its
// own executor, never runs it inline, so it is safe to complete from any
// thread, also with a lock held. Until then the handler's execution context is
// kept from running out of work.
#pragma once

#include <functional>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

namespace pellox {

template <typename... Args>
class PendingCompletion {
 public:
  PendingCompletion() = default;

  template <typename Handler>
  explicit PendingCompletion(Handler handler) {
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    complete_ = [handler = std::move(handler), work = std::move(work)](Args... args) mutable {
      // The guard stays with the completing thread until post has returned
      // (the queued handler then counts as work): moved into the handler, it
      // could let run() return and the context be destroyed under post.
      asio::post(work.get_executor(),
                 [handler = std::move(handler), ... args = std::move(args)]() mutable {
                   std::move(handler)(std::move(args)...);
                 });
      work.reset();
    };
  }

  explicit operator bool() const { return static_cast<bool>(complete_); }

  // At most once.
  void complete(Args... args) {
    auto complete = std::exchange(complete_, nullptr);
    complete(std::move(args)...);
  }

 private:
  std::move_only_function<void(Args...)> complete_;
};

}  // namespace pellox
