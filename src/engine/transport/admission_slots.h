// A fixed number of places for connections that have not been decided yet
// (waiting for admission, or for their user's consent). Any thread may take
// and give back places; a place goes back when its lease is dropped.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

namespace pellox {

class AdmissionSlots : public std::enable_shared_from_this<AdmissionSlots> {
 public:
  class Lease {
   public:
    explicit Lease(std::shared_ptr<AdmissionSlots> slots) : slots_(std::move(slots)) {}
    Lease(Lease&&) = default;
    Lease& operator=(Lease&&) = default;
    ~Lease() {
      if (slots_) slots_->taken_.fetch_sub(1);
    }

   private:
    std::shared_ptr<AdmissionSlots> slots_;
  };

  static std::shared_ptr<AdmissionSlots> create(std::size_t capacity) {
    return std::shared_ptr<AdmissionSlots>(new AdmissionSlots(capacity));
  }

  // None when every place is taken.
  std::optional<Lease> try_take() {
    std::size_t taken = taken_.load();
    do {
      if (taken >= capacity_) return std::nullopt;
    } while (!taken_.compare_exchange_weak(taken, taken + 1));
    return Lease(shared_from_this());
  }

  std::size_t taken() const { return taken_.load(); }

 private:
  explicit AdmissionSlots(std::size_t capacity) : capacity_(capacity) {}

  const std::size_t capacity_;
  std::atomic<std::size_t> taken_{0};
};

}  // namespace pellox
