// Feeds a byte stream to the secure-frame reader, in pieces whose size the
// first input byte picks, under a fixed transport key (the same in both
// directions, so the seeds can hold genuine frames). Whatever happens, a
// message never passes the cap, a reader that needs bytes always has room for
// them, and a broken reader never takes more bytes.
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
  pellox::FrameReadStep step = reader.poll(fixed_transport(), kMaxMessage);
  for (;;) {
    if (step == pellox::FrameReadStep::MessageReady) {
      if (reader.take_message().size() > kMaxMessage) {
        std::abort();
      }
      step = reader.poll(fixed_transport(), kMaxMessage);
      continue;
    }
    if (step == pellox::FrameReadStep::Failed) {
      if (reader.failure().empty()) {
        std::abort();
      }
      if (reader.broken()) {
        if (!reader.next_buffer().empty()) {
          std::abort();
        }
        break;
      }
      step = reader.poll(fixed_transport(), kMaxMessage);
      continue;
    }
    if (stream.empty()) {
      break;
    }
    const auto buffer = reader.next_buffer();
    if (buffer.empty()) {
      std::abort();
    }
    const std::size_t count = std::min({buffer.size(), piece, stream.size()});
    std::memcpy(buffer.data(), stream.data(), count);
    stream = stream.subspan(count);
    step = reader.commit(count, fixed_transport(), kMaxMessage);
  }
  return 0;
}
