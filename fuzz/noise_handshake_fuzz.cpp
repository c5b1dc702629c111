// The Noise handshake's read_message, two ways. Raw: the input is the peer's
// message (message 1 to a responder, or message 2 to an initiator that has
// sent its own); whatever is accepted yields a payload that fits its buffer
// and the message, and a refused state refuses everything after. Genuine:
// both sides are run with ephemeral keys and payloads taken from the input;
// the payloads must arrive unchanged, both sides must agree on the handshake
// hash and the transport keys, and a message sealed under a key (message 2,
// and message 1 of NNpsk0) must be refused with any one bit flipped.
//
// Input: mode (1 byte: bit 0 genuine, bit 1 responder/initiator for raw),
// pattern (1 byte, modulo 3), then the rest.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/secure/handshake_state.h"
#include "engine/secure/psk.h"

namespace {

using pellox::HandshakeConfig;
using pellox::HandshakeState;
using pellox::NoisePattern;
using pellox::NoiseRole;

constexpr std::size_t kBuffer = 1024;

HandshakeState make_state(NoisePattern pattern, NoiseRole role,
                          std::optional<pellox::SecretKey> ephemeral) {
  HandshakeConfig config;
  config.pattern = pattern;
  config.role = role;
  if (pattern != NoisePattern::nn) config.psk = pellox::derive_psk({});
  config.ephemeral_private = std::move(ephemeral);
  auto state = HandshakeState::create(config);
  if (!state) std::abort();
  return std::move(*state);
}

pellox::SecretKey key_from(std::span<const std::uint8_t>& input) {
  std::array<std::uint8_t, pellox::SecretKey::kSize> bytes{};
  const std::size_t n = std::min(bytes.size(), input.size());
  std::copy_n(input.begin(), n, bytes.begin());
  input = input.subspan(n);
  bytes[0] |= 1;  // never the all-zero key
  return pellox::SecretKey(bytes);
}

void check_raw(NoisePattern pattern, bool as_responder, std::span<const std::uint8_t> message) {
  HandshakeState state =
      make_state(pattern, as_responder ? NoiseRole::responder : NoiseRole::initiator, std::nullopt);
  std::vector<std::uint8_t> out(kBuffer);
  if (!as_responder && !state.write_message({}, out)) std::abort();
  std::vector<std::uint8_t> payload(kBuffer);
  const auto read = state.read_message(message, payload);
  if (!read) {
    if (state.read_message(message, payload)) std::abort();
    return;
  }
  if (*read > payload.size() || *read + pellox::kNoiseDhLen > message.size()) std::abort();
  // A peer's key of low order makes the responder's DH fail: no message 2,
  // and no transport.
  if (as_responder && !state.write_message({}, out)) {
    if (state.is_finished() || state.into_transport()) std::abort();
    return;
  }
  if (!state.is_finished() || !state.into_transport()) std::abort();
}

// Sends `message` to `reader`; when the message is sealed under a key, also
// checks that a copy of the reader refuses it with one bit changed.
std::vector<std::uint8_t> deliver(HandshakeState& reader, std::span<const std::uint8_t> message,
                                  bool authenticated, std::size_t flip_at) {
  if (authenticated && !message.empty()) {
    HandshakeState copy = reader;
    std::vector<std::uint8_t> damaged(message.begin(), message.end());
    damaged[flip_at % damaged.size()] ^= static_cast<std::uint8_t>(1u << (flip_at % 8));
    std::vector<std::uint8_t> ignored(kBuffer);
    if (copy.read_message(damaged, ignored)) std::abort();
  }
  std::vector<std::uint8_t> payload(kBuffer);
  const auto read = reader.read_message(message, payload);
  if (!read) std::abort();
  payload.resize(*read);
  return payload;
}

void check_genuine(NoisePattern pattern, std::span<const std::uint8_t> input) {
  HandshakeState initiator = make_state(pattern, NoiseRole::initiator, key_from(input));
  HandshakeState responder = make_state(pattern, NoiseRole::responder, key_from(input));
  const std::size_t flip = input.empty() ? 0 : input[0] * 8u + input.size();
  const std::size_t split = input.empty() ? 0 : input[0] % (input.size() + 1);
  const auto payload1 = input.first(std::min<std::size_t>(split, 512));
  const auto payload2 =
      input.subspan(split).first(std::min<std::size_t>(input.size() - split, 512));

  std::vector<std::uint8_t> message(pellox::kNoiseMaxMessageLen);
  auto written = initiator.write_message(payload1, message);
  if (!written) std::abort();
  if (deliver(responder, std::span(message).first(*written), pattern == NoisePattern::nn_psk0,
              flip) != std::vector<std::uint8_t>(payload1.begin(), payload1.end())) {
    std::abort();
  }
  written = responder.write_message(payload2, message);
  if (!written) std::abort();
  if (deliver(initiator, std::span(message).first(*written), true, flip + 1) !=
      std::vector<std::uint8_t>(payload2.begin(), payload2.end())) {
    std::abort();
  }
  if (!initiator.is_finished() || !responder.is_finished() ||
      initiator.handshake_hash() != responder.handshake_hash()) {
    std::abort();
  }
  const auto sender = initiator.into_transport();
  const auto receiver = responder.into_transport();
  if (!sender || !receiver) std::abort();
  std::vector<std::uint8_t> sealed(payload1.size() + 16);
  std::vector<std::uint8_t> opened(payload1.size());
  if (!sender->encrypt(7, payload1, sealed) || !receiver->decrypt(7, sealed, opened) ||
      !std::equal(opened.begin(), opened.end(), payload1.begin())) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t mode = data[0];
  const auto pattern = static_cast<NoisePattern>(data[1] % 3);
  const std::span<const std::uint8_t> rest(data + 2, size - 2);
  if (mode & 1) {
    check_genuine(pattern, rest);
  } else {
    check_raw(pattern, (mode & 2) != 0, rest);
  }
  return 0;
}
