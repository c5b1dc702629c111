/*
 * Keeps suspended handlers under increasing keys until they are taken back or their execution
 * context shuts down. Handlers dropped here are destroyed with the mutex released, because their
 * destructors may call back into the same keeper.
 */
#include "engine/transport/pending_completion.h"

namespace pellox::pending_detail {

std::uint64_t KeptHandlers::keep(std::unique_ptr<Kept> kept) {
  std::unique_lock lock(mutex_);
  const std::uint64_t key = next_key_++;
  // The key is still valid to hold: a later take finds nothing and returns null.
  if (shut_down_) {
    lock.unlock();
    kept.reset();
    return key;
  }
  kept_.emplace(key, std::move(kept));
  return key;
}

std::unique_ptr<Kept> KeptHandlers::take(std::uint64_t key) {
  const std::lock_guard lock(mutex_);
  const auto it = kept_.find(key);
  if (it == kept_.end()) return nullptr;
  std::unique_ptr<Kept> kept = std::move(it->second);
  kept_.erase(it);
  return kept;
}

void KeptHandlers::shut_down() {
  std::unordered_map<std::uint64_t, std::unique_ptr<Kept>> dropped;
  {
    const std::lock_guard lock(mutex_);
    shut_down_ = true;
    dropped.swap(kept_);
  }
  // Destroying one may drop or take others, or keep new ones (which go at once).
}

KeptHandlersService::KeptHandlersService(asio::execution_context& context)
    : asio::execution_context::service(context) {}

void KeptHandlersService::shutdown() { handlers_->shut_down(); }

}  // namespace pellox::pending_detail
