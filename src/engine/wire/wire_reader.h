// Reads values in the wire form from a borrowed buffer. Every failure is one
// of the texts peers' log lines show; nothing a peer states sizes an
// allocation beyond what the input can actually hold.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace pellox::wire {

inline constexpr const char* kUnexpectedEof = "io error: unexpected end of file";
// Room reserved up front for a list, whatever count it states.
inline constexpr std::size_t kMaxListReserveBytes = 1024 * 1024;

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::expected<std::uint8_t, std::string> u8();
  std::expected<bool, std::string> boolean();
  std::expected<std::uint32_t, std::string> u32();
  std::expected<std::int32_t, std::string> i32();
  std::expected<std::uint64_t, std::string> u64();
  std::expected<float, std::string> f32();
  std::expected<std::vector<std::uint8_t>, std::string> bytes();
  // A byte list left where it lies: a view of the input.
  std::expected<std::span<const std::uint8_t>, std::string> byte_view();
  std::expected<std::string, std::string> string();
  // The variant index of an enumeration with `count` variants.
  std::expected<std::uint32_t, std::string> variant(std::uint32_t count);

  std::size_t remaining() const { return bytes_.size() - pos_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// Checks UTF-8 the way the peer's decoder words it: "" when valid, else the
// text after "string is not valid utf8: ".
std::string describe_invalid_utf8(std::span<const std::uint8_t> bytes);

}  // namespace pellox::wire
