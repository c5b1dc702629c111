// The bytes of one encoded message, never changed once made and held by
// reference: a message offered to several peers' queues is one buffer, and
// each peer's channel reads (and encrypts) it on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace pellox {

class SharedBytes {
 public:
  SharedBytes() = default;
  // Takes the vector's buffer over; nothing is copied. Implicit, so that
  // producers hand their encoded bytes to a queue as they are.
  SharedBytes(std::vector<std::uint8_t> bytes);
  // `data` points at `size` bytes and keeps whatever holds them alive.
  SharedBytes(std::shared_ptr<const std::uint8_t> data, std::size_t size)
      : data_(std::move(data)), size_(size) {}

  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::uint8_t* begin() const { return data(); }
  const std::uint8_t* end() const { return data() + size_; }
  std::span<const std::uint8_t> span() const { return {data(), size_}; }
  operator std::span<const std::uint8_t>() const { return span(); }

 private:
  std::shared_ptr<const std::uint8_t> data_;
  std::size_t size_ = 0;
};

}  // namespace pellox
