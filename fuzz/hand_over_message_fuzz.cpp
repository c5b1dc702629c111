// Feeds arbitrary bytes, as the stream a later copy of the program writes, to
// the single-instance guard's reader of the hand-over. It never asks for a
// byte past the stream's end, stays within its bounds, and what it accepts
// encodes back to exactly the bytes it read.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "platform/linux/hand_over_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  std::size_t taken = 0;
  bool ran_out = false;
  const auto hand_over = pellox::read_hand_over([&](std::span<char> buffer) {
    if (ran_out) std::abort();  // nothing is asked after a failed receive
    if (buffer.size() > size - taken) {
      ran_out = true;
      return false;
    }
    std::memcpy(buffer.data(), bytes + taken, buffer.size());
    taken += buffer.size();
    return true;
  });
  if (!hand_over) return 0;
  if (ran_out || hand_over->arguments.size() + 1 > pellox::kMaxHandOverTexts) std::abort();
  std::size_t total = hand_over->working_folder.size();
  for (const std::string& argument : hand_over->arguments) total += argument.size();
  if (total > pellox::kMaxHandOverBytes) std::abort();
  const std::string encoded = pellox::encode_hand_over(*hand_over);
  if (encoded.size() != taken || std::memcmp(encoded.data(), bytes, taken) != 0) std::abort();
  return 0;
}
