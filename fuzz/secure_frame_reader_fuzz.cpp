// Feeds a byte stream to the secure-frame reader, in pieces whose size the
// first input byte picks, under a fixed transport key (the same in both
// directions, so the seeds can hold genuine frames). Whatever happens, a
// message never passes the cap, and a broken reader never takes more bytes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "engine/secure/secure_frame_reader.h"
#include "engine/secure/transport_state.h"

namespace {

constexpr std::size_t kMaxMessage = 256 * 1024;

const pellox::TransportState& fixed_transport() {
  static const pellox::TransportState transport = [] {
    std::array<std::uint8_t, 32> key{};
    key.fill(0x42);
    return pellox::TransportState(pellox::SecretKey(key), pellox::SecretKey(key));
  }();
  return transport;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::size_t piece = data[0] == 0 ? SIZE_MAX : data[0];
  std::span<const std::uint8_t> stream(data + 1, size - 1);
  pellox::SecureFrameReader reader;
  while (!stream.empty()) {
    const auto buffer = reader.next_buffer();
    if (buffer.empty()) {
      if (!reader.broken()) {
        std::abort();
      }
      break;
    }
    const std::size_t count = std::min({buffer.size(), piece, stream.size()});
    std::memcpy(buffer.data(), stream.data(), count);
    stream = stream.subspan(count);
    switch (reader.commit(count, fixed_transport(), kMaxMessage)) {
      case pellox::FrameReadStep::MessageReady:
        if (reader.take_message().size() > kMaxMessage) {
          std::abort();
        }
        break;
      case pellox::FrameReadStep::Failed:
        if (reader.failure().empty()) {
          std::abort();
        }
        break;
      case pellox::FrameReadStep::NeedMore:
        break;
    }
  }
  return 0;
}
