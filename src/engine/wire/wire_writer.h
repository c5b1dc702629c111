// Appends values in the wire form to a buffer reserved at its final size.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace pellox::wire {

// The counterpart of Reader: each method appends one value in the layout the Reader method of the
// same name expects, and take() ends the run.
class Writer {
 public:
  explicit Writer(std::size_t size) { out_.reserve(size); }

  void u8(std::uint8_t v) { out_.push_back(v); }
  void boolean(bool v) { out_.push_back(v ? 1 : 0); }
  void u32(std::uint32_t v) {
    // Lowest byte first: 513 goes out as 1, 2, 0, 0.
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
  void bytes(std::span<const std::uint8_t> v) {
    u64(v.size());
    out_.insert(out_.end(), v.begin(), v.end());
  }
  // The text is not checked here; Reader::string refuses it unless it is valid UTF-8.
  void string(std::string_view v) {
    u64(v.size());
    out_.insert(out_.end(), v.begin(), v.end());
  }

  // Call it last: the buffer and its reservation leave with the result.
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
};

}  // namespace pellox::wire
