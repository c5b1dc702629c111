// Structure-aware: the input is a list of plaintexts, each sealed here under a
// fixed transport key with the next nonce (or, when its record says so, a
// wrong one or a damaged tag), so the reader's code after decryption is
// reached: flags, reassembly, the message cap and the wire decoder behind it.
// What the reader hands out must be exactly what a plain model of reassembly
// expects, and every decoded message must re-encode to its own bytes.
//
// Record: mode (1 byte: low 2 bits 0 sealed, 1 wrong nonce, 2 damaged tag),
// length (2 bytes, big-endian, taken modulo the largest plaintext), plaintext.
// The first input byte picks the size of the pieces the stream is fed in.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/secure/frame_length.h"
#include "engine/secure/secure_frame.h"
#include "engine/secure/secure_frame_reader.h"
#include "engine/secure/transport_state.h"
#include "engine/wire/wire_codec.h"

namespace {

constexpr std::size_t kMaxMessage = 4096;
constexpr std::size_t kMaxPlaintext = pellox::MAX_SECURE_FRAME_LEN - pellox::kAeadTagLen;

const pellox::TransportState& fixed_transport() {
  static const pellox::TransportState transport = [] {
    std::array<std::uint8_t, 32> key{};
    key.fill(0x42);
    return pellox::TransportState(pellox::SecretKey(key), pellox::SecretKey(key));
  }();
  return transport;
}

// What the reader must produce: messages, then at most one failure.
struct Expected {
  std::vector<std::vector<std::uint8_t>> messages;
  std::vector<std::string> failures;
  bool broken = false;
};

void check_round_trip(const std::vector<std::uint8_t>& message) {
  auto decoded = pellox::decode_transport_message(message);
  if (!decoded) return;
  const auto encoded = pellox::encode_transport_message(*decoded);
  if (encoded.size() > message.size() ||
      !std::equal(encoded.begin(), encoded.end(), message.begin())) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] == 0 ? SIZE_MAX : data[0];
  std::span<const std::uint8_t> input(data + 1, size - 1);

  // Build the stream and, beside it, the model's expectation.
  std::vector<std::uint8_t> stream;
  Expected expected;
  std::vector<std::uint8_t> partial;
  std::uint64_t nonce = 0;
  while (input.size() >= 3 && !expected.broken) {
    const std::uint8_t mode = input[0] & 3;
    const std::size_t length = std::min<std::size_t>(
        (std::size_t{input[1]} << 8 | input[2]) % (kMaxPlaintext + 1), input.size() - 3);
    const auto plaintext = input.subspan(3, length);
    input = input.subspan(3 + length);

    std::vector<std::uint8_t> frame(length + pellox::kAeadTagLen);
    const std::uint64_t used_nonce = mode == 1 ? nonce + 1 : nonce;
    if (!fixed_transport().encrypt(used_nonce, plaintext, frame)) std::abort();
    if (mode == 2) frame[frame.size() - 1] ^= 0x01;
    const auto prefix = pellox::encode_frame_length(frame.size());
    stream.insert(stream.end(), prefix.begin(), prefix.end());
    stream.insert(stream.end(), frame.begin(), frame.end());

    // The model: a chunk that would pass the cap fails before its body.
    const std::size_t chunk = length > 1 ? length - 1 : 0;
    if (chunk > kMaxMessage - std::min(kMaxMessage, partial.size())) {
      expected.failures.push_back("secure message too large");
      expected.broken = true;
      break;
    }
    if (mode == 1 || mode == 2) {
      expected.failures.push_back("decryption failed");
      expected.broken = true;
      break;
    }
    ++nonce;
    if (plaintext.empty()) {
      expected.failures.push_back("empty secure frame");
      partial.clear();
      continue;
    }
    partial.insert(partial.end(), plaintext.begin() + 1, plaintext.end());
    if (plaintext[0] != pellox::kSecureFlagMore) {
      expected.messages.push_back(std::exchange(partial, {}));
    }
  }

  // Run the reader over the stream.
  pellox::SecureFrameReader reader;
  std::vector<std::vector<std::uint8_t>> messages;
  std::vector<std::string> failures;
  std::span<const std::uint8_t> rest(stream);
  // Every step is taken in full: a message and a failure that is not the last one let the reader
  // go on with what it kept before the stream is read again.
  pellox::FrameReadStep step = reader.poll(fixed_transport(), kMaxMessage);
  for (;;) {
    if (step == pellox::FrameReadStep::MessageReady) {
      const auto message = reader.take_message();
      messages.emplace_back(message.begin(), message.end());
      check_round_trip(messages.back());
      step = reader.poll(fixed_transport(), kMaxMessage);
      continue;
    }
    if (step == pellox::FrameReadStep::Failed) {
      failures.push_back(reader.failure());
      if (reader.broken()) break;
      step = reader.poll(fixed_transport(), kMaxMessage);
      continue;
    }
    if (rest.empty()) break;
    const auto buffer = reader.next_buffer();
    if (buffer.empty()) break;
    const std::size_t count = std::min({buffer.size(), piece, rest.size()});
    std::memcpy(buffer.data(), rest.data(), count);
    rest = rest.subspan(count);
    step = reader.commit(count, fixed_transport(), kMaxMessage);
  }

  if (messages != expected.messages || failures != expected.failures ||
      reader.broken() != expected.broken || (!reader.broken() && reader.recv_nonce() != nonce)) {
    std::abort();
  }
  return 0;
}
