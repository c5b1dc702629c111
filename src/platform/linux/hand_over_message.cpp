/*
 * Turns a hand-over into one byte string and rebuilds it from a stream. Both directions treat the
 * working folder as the first text, so the count is one more than the number of arguments and a
 * count of zero is invalid. The reader checks each bound before it allocates and pulls its bytes
 * through the callback.
 */
#include "platform/linux/hand_over_message.h"

#include <iterator>
#include <utility>
#include <vector>

namespace pellox {
namespace {

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

bool receive_u32(const ReceiveExact& receive, std::uint32_t& value) {
  char bytes[4];
  if (!receive(std::span<char>(bytes))) return false;
  value = 0;
  // Goes from the last byte to the first: 2C 01 00 00 gives 0x12C, or 300. The cast keeps bytes
  // from 0x80 up from being sign-extended.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return true;
}

}  // namespace

std::string encode_hand_over(const InstanceHandOver& hand_over) {
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(hand_over.arguments.size() + 1));
  put_u32(out, static_cast<std::uint32_t>(hand_over.working_folder.size()));
  out += hand_over.working_folder;
  for (const std::string& argument : hand_over.arguments) {
    put_u32(out, static_cast<std::uint32_t>(argument.size()));
    out += argument;
  }
  return out;
}

std::optional<InstanceHandOver> read_hand_over(const ReceiveExact& receive) {
  std::uint32_t count = 0;
  if (!receive_u32(receive, count) || count == 0 || count > kMaxHandOverTexts) return std::nullopt;
  std::vector<std::string> texts;
  std::size_t total = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t size = 0;
    // total never passes the cap, so the subtraction cannot wrap: with 1,048,000 bytes taken, 576
    // remain and a text of 577 is refused.
    if (!receive_u32(receive, size) || size > kMaxHandOverBytes - total) return std::nullopt;
    total += size;
    std::string text(size, '\0');
    if (!receive(std::span<char>(text.data(), text.size()))) return std::nullopt;
    texts.push_back(std::move(text));
  }
  InstanceHandOver hand_over;
  hand_over.working_folder = std::move(texts.front());
  hand_over.arguments.assign(std::make_move_iterator(texts.begin() + 1),
                             std::make_move_iterator(texts.end()));
  return hand_over;
}

}  // namespace pellox
