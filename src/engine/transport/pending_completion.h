// A suspended asynchronous operation's completion handler, type-erased so that
// shared state behind a mutex can hold it. Completing posts the handler to its
// own executor, never runs it inline, so it is safe to complete from any
// thread, also with a lock held. Until then the handler's execution context is
// kept from running out of work.
//
// The handler itself is kept by that execution context, as the context keeps
// its own pending operations: when the context shuts down first, it destroys
// the handler and the coroutine frames the handler holds. The state that holds
// a PendingCompletion (a link's stop, a queue) is often held by those very
// frames; were the handler kept in that state, each would keep the other alive
// for good once the context ended before the completion.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/query.hpp>

namespace pellox {

namespace pending_detail {

// A handler in its context's keeping.
struct Kept {
  virtual ~Kept() = default;
};

// What one execution context keeps until it is taken back or the context
// shuts down. Outlives the context for those that still hold a key.
class KeptHandlers {
 public:
  // A key to take `kept` back with; a context already shut down destroys it at once.
  std::uint64_t keep(std::unique_ptr<Kept> kept);
  // None when the context has shut down since (and destroyed it).
  std::unique_ptr<Kept> take(std::uint64_t key);
  void shut_down();

 private:
  std::mutex mutex_;
  bool shut_down_ = false;
  std::uint64_t next_key_ = 0;
  std::unordered_map<std::uint64_t, std::unique_ptr<Kept>> kept_;
};

class KeptHandlersService : public asio::execution_context::service {
 public:
  using key_type = KeptHandlersService;

  explicit KeptHandlersService(asio::execution_context& context);
  const std::shared_ptr<KeptHandlers>& handlers() const { return handlers_; }

 private:
  void shutdown() override;

  std::shared_ptr<KeptHandlers> handlers_ = std::make_shared<KeptHandlers>();
};

}  // namespace pending_detail

template <typename... Args>
class PendingCompletion {
 public:
  PendingCompletion() = default;

  template <typename Handler>
  explicit PendingCompletion(Handler handler) {
    asio::execution_context& context =
        asio::query(asio::get_associated_executor(handler), asio::execution::context);
    handlers_ = asio::use_service<pending_detail::KeptHandlersService>(context).handlers();
    key_ = handlers_->keep(std::make_unique<HandlerCompletion<Handler>>(std::move(handler)));
  }

  PendingCompletion(PendingCompletion&& other) noexcept
      : handlers_(std::move(other.handlers_)), key_(other.key_) {}
  PendingCompletion& operator=(PendingCompletion&& other) noexcept {
    if (this != &other) {
      drop();
      handlers_ = std::move(other.handlers_);
      key_ = other.key_;
    }
    return *this;
  }
  // Destroys a handler that was never completed.
  ~PendingCompletion() { drop(); }

  explicit operator bool() const { return handlers_ != nullptr; }

  // At most once; nothing happens when the context has shut down meanwhile.
  void complete(Args... args) {
    const auto handlers = std::exchange(handlers_, nullptr);
    if (!handlers) return;
    std::unique_ptr<pending_detail::Kept> kept = handlers->take(key_);
    if (kept) static_cast<Completion&>(*kept).complete(std::move(args)...);
  }

 private:
  struct Completion : pending_detail::Kept {
    virtual void complete(Args... args) = 0;
  };

  template <typename Handler>
  struct HandlerCompletion final : Completion {
    explicit HandlerCompletion(Handler h)
        : handler(std::move(h)),
          work(asio::make_work_guard(asio::get_associated_executor(handler))) {}

    void complete(Args... args) override {
      // The guard stays with the completing thread until post has returned
      // (the queued handler then counts as work): moved into the handler, it
      // could let run() return and the context be destroyed under post.
      asio::post(work.get_executor(),
                 [handler = std::move(handler), ... args = std::move(args)]() mutable {
                   std::move(handler)(std::move(args)...);
                 });
      work.reset();
    }

    Handler handler;
    asio::executor_work_guard<asio::associated_executor_t<Handler>> work;
  };

  // The handler, if still kept, is destroyed after the keeper's lock is let go:
  // its frames may hold other pending completions of the same context.
  void drop() {
    if (const auto handlers = std::exchange(handlers_, nullptr)) handlers->take(key_);
  }

  std::shared_ptr<pending_detail::KeptHandlers> handlers_;
  std::uint64_t key_ = 0;
};

}  // namespace pellox
