#pragma once

// A pointer whose position the test sets (or makes unreadable) through
// shared state while the code under test reads it.

#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "platform/pointer_source.h"

namespace pellox::test {

class FakePointer {
 public:
  void move_to(std::int32_t x, std::int32_t y) {
    const std::lock_guard lock(mutex_);
    position_ = PointerPosition{x, y};
  }
  void fail(std::string error) {
    const std::lock_guard lock(mutex_);
    position_ = std::unexpected(std::move(error));
  }
  std::expected<PointerPosition, std::string> position() const {
    const std::lock_guard lock(mutex_);
    return position_;
  }

 private:
  mutable std::mutex mutex_;
  std::expected<PointerPosition, std::string> position_ = PointerPosition{};
};

class FakePointerSource final : public PointerSource {
 public:
  explicit FakePointerSource(std::shared_ptr<const FakePointer> pointer)
      : pointer_(std::move(pointer)) {}
  std::expected<PointerPosition, std::string> position() override { return pointer_->position(); }

 private:
  std::shared_ptr<const FakePointer> pointer_;
};

}  // namespace pellox::test
