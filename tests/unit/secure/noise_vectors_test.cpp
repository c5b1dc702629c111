// Vectors from the cacophony Noise implementation's vectors/cacophony.txt
// (public domain), copied unchanged into tests/data/noise/cacophony-nn.json.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/secure/handshake_state.h"
#include "engine/secure/transport_state.h"

namespace pellox {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Two digits make one byte, so "0aff" gives 0a ff. An odd last digit is dropped, because the loop
// needs a full pair.
Bytes from_hex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

SecretKey key_from_hex(const std::string& hex) {
  const Bytes bytes = from_hex(hex);
  // Needs at least 64 hex digits: the fixed-size span takes 32 bytes without looking at the
  // vector's length.
  return SecretKey(std::span<const std::uint8_t, 32>(bytes.data(), 32));
}

// Runs while the parameterised tests are being registered, before their bodies. A missing or
// malformed file makes the JSON parser throw there.
std::vector<nlohmann::json> load_vectors() {
  std::ifstream in(std::string(PELLOX_TEST_DATA_DIR) + "/noise/cacophony-nn.json");
  const auto file = nlohmann::json::parse(in);
  return file.at("vectors").get<std::vector<nlohmann::json>>();
}

// Builds one end of the handshake from a vector, whose fields for the two ends differ only by the
// prefix "init_" or "resp_".
HandshakeState make_side(const nlohmann::json& vector, NoiseRole role, const Bytes& prologue) {
  const std::string prefix = role == NoiseRole::initiator ? "init_" : "resp_";
  const auto pattern = parse_noise_protocol_name(vector.at("protocol_name").get<std::string>());
  EXPECT_TRUE(pattern.has_value());
  HandshakeConfig config;
  config.pattern = *pattern;
  config.role = role;
  config.prologue = prologue;
  // Plain NN vectors carry no such list, and the key then stays unset, as create refuses NN with a
  // key.
  if (vector.contains(prefix + "psks")) {
    config.psk = key_from_hex(vector.at(prefix + "psks").at(0).get<std::string>());
  }
  // Ephemeral keys are normally random; fixing them makes the messages repeatable, so they can be
  // compared with the recorded ones.
  config.ephemeral_private = key_from_hex(vector.at(prefix + "ephemeral").get<std::string>());
  auto state = HandshakeState::create(config);
  EXPECT_TRUE(state.has_value()) << state.error();
  // Moved out of the expected, which is local and dies here.
  return std::move(*state);
}

class NoiseVectorTest : public testing::TestWithParam<nlohmann::json> {};

// Replays a recorded session: the first two messages are the handshake, the rest transport
// messages. Each is written by one end, compared with the recorded ciphertext and read back by the
// other, since an end can only go on after reading its peer's message.
TEST_P(NoiseVectorTest, ReproducesHandshakeAndTransportMessagesByteForByte) {
  const auto& vector = GetParam();
  const Bytes init_prologue = from_hex(vector.at("init_prologue").get<std::string>());
  const Bytes resp_prologue = from_hex(vector.at("resp_prologue").get<std::string>());
  HandshakeState initiator = make_side(vector, NoiseRole::initiator, init_prologue);
  HandshakeState responder = make_side(vector, NoiseRole::responder, resp_prologue);
  const auto& messages = vector.at("messages");
  ASSERT_GE(messages.size(), 2u);

  std::array<HandshakeState*, 2> sides{&initiator, &responder};
  for (std::size_t i = 0; i < 2; ++i) {
    const Bytes payload = from_hex(messages[i].at("payload").get<std::string>());
    const Bytes expected = from_hex(messages[i].at("ciphertext").get<std::string>());
    std::vector<std::uint8_t> buffer(1024);
    // For i = 0 the initiator writes and the responder reads; for i = 1 they swap.
    auto written = sides[i % 2]->write_message(payload, buffer);
    ASSERT_TRUE(written.has_value()) << written.error();
    // The buffer was larger than needed, so it is cut to the reported length before being compared
    // and passed on.
    buffer.resize(*written);
    EXPECT_EQ(buffer, expected) << "handshake message " << i;
    std::vector<std::uint8_t> read(1024);
    auto read_len = sides[(i + 1) % 2]->read_message(buffer, read);
    ASSERT_TRUE(read_len.has_value()) << read_len.error();
    read.resize(*read_len);
    EXPECT_EQ(read, payload);
  }
  // NN has just two messages, one each way, so both ends must be done by now.
  ASSERT_TRUE(initiator.is_finished());
  ASSERT_TRUE(responder.is_finished());
  const Bytes hash = from_hex(vector.at("handshake_hash").get<std::string>());
  // The hash covers prologue and messages, so both ends agreeing with the recorded one shows they
  // saw the same exchange.
  EXPECT_EQ(Bytes(initiator.handshake_hash().begin(), initiator.handshake_hash().end()), hash);
  EXPECT_EQ(Bytes(responder.handshake_hash().begin(), responder.handshake_hash().end()), hash);

  auto initiator_transport = initiator.into_transport();
  auto responder_transport = responder.into_transport();
  ASSERT_TRUE(initiator_transport && responder_transport);
  // Each direction counts its own nonces from zero: message 2 is the initiator's nonce 0, message
  // 3 the responder's nonce 0, message 4 the initiator's nonce 1.
  std::array<std::uint64_t, 2> nonces{0, 0};
  for (std::size_t i = 2; i < messages.size(); ++i) {
    const bool from_initiator = i % 2 == 0;
    const TransportState& sender = from_initiator ? *initiator_transport : *responder_transport;
    const TransportState& receiver = from_initiator ? *responder_transport : *initiator_transport;
    std::uint64_t& nonce = nonces[from_initiator ? 0 : 1];
    const Bytes payload = from_hex(messages[i].at("payload").get<std::string>());
    const Bytes expected = from_hex(messages[i].at("ciphertext").get<std::string>());
    // The sealed form is 16 bytes longer than the payload, for the tag.
    Bytes sealed(payload.size() + 16);
    ASSERT_TRUE(sender.encrypt(nonce, payload, sealed));
    EXPECT_EQ(sealed, expected) << "transport message " << i;
    Bytes opened(sealed.size() - 16);
    ASSERT_TRUE(receiver.decrypt(nonce, sealed, opened));
    EXPECT_EQ(opened, payload);
    // Must come after opened was compared, because a refused decryption may overwrite it.
    EXPECT_FALSE(receiver.decrypt(nonce + 1, sealed, opened));
    ++nonce;
  }
}

INSTANTIATE_TEST_SUITE_P(Cacophony, NoiseVectorTest, testing::ValuesIn(load_vectors()),
                         [](const testing::TestParamInfo<nlohmann::json>& info) {
                           std::string name = info.param.at("protocol_name").get<std::string>();
                           // Test names may hold only letters, digits and underscores. This filter
                           // drops the underscores too, so "Noise_NNpsk0_25519_ChaChaPoly_SHA256"
                           // becomes "NoiseNNpsk025519ChaChaPolySHA256". Names must stay unique,
                           // so two vectors may not share a protocol name.
                           std::erase_if(name, [](char c) { return !std::isalnum(c); });
                           return name;
                         });

TEST(NoiseProtocolNameTest, RefusesNamesOtherThanTheNnFamily) {
  EXPECT_EQ(parse_noise_protocol_name("Noise_NNpsk0_25519_ChaChaPoly_SHA256").value(),
            NoisePattern::nn_psk0);
  // The first four names each change one part of the accepted name: pattern, curve, cipher or
  // hash.
  for (const char* name :
       {"Noise_XX_25519_ChaChaPoly_SHA256", "Noise_NNpsk0_448_ChaChaPoly_SHA256",
        "Noise_NNpsk0_25519_AESGCM_SHA256", "Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s", ""}) {
    EXPECT_FALSE(parse_noise_protocol_name(name).has_value()) << name;
  }
}

HandshakeConfig psk0_config(NoiseRole role, std::span<const std::uint8_t> prologue,
                            std::optional<SecretKey> psk) {
  HandshakeConfig config;
  config.pattern = NoisePattern::nn_psk0;
  config.role = role;
  config.prologue = prologue;
  config.psk = std::move(psk);
  return config;
}

TEST(NoiseHandshakeTest, PskPatternWithoutKeyAndNnWithKeyAreRefused) {
  EXPECT_FALSE(HandshakeState::create(psk0_config(NoiseRole::initiator, {}, std::nullopt)));
  // A default-made key still counts as a key being present, which is what the NN pattern must
  // refuse.
  HandshakeConfig nn = psk0_config(NoiseRole::initiator, {}, SecretKey());
  nn.pattern = NoisePattern::nn;
  EXPECT_FALSE(HandshakeState::create(nn));
}

TEST(NoiseHandshakeTest, ResponderRefusesFirstMessageUnderOtherPrologueOrPsk) {
  const Bytes prologue{1, 2, 3};
  SecretKey psk;
  psk.data()[0] = 7;
  struct Case {
    const char* name;
    Bytes responder_prologue;
    std::uint8_t responder_psk_byte;
  };
  // One row changes only the last prologue byte, the other only the first key byte, so each
  // refusal has a single cause.
  for (const Case& c : {Case{"prologue", Bytes{1, 2, 4}, 7}, Case{"psk", prologue, 8}}) {
    SecretKey responder_psk;
    responder_psk.data()[0] = c.responder_psk_byte;
    auto initiator = HandshakeState::create(psk0_config(NoiseRole::initiator, prologue, psk));
    auto responder = HandshakeState::create(
        psk0_config(NoiseRole::responder, c.responder_prologue, responder_psk));
    Bytes message(1024);
    auto written = initiator->write_message({}, message);
    ASSERT_TRUE(written.has_value());
    // 32 bytes of ephemeral public key and a 16-byte tag. Even the empty payload gets a tag,
    // because psk0 mixes in the key before the first message.
    EXPECT_EQ(*written, 48u) << c.name;
    message.resize(*written);
    Bytes payload(1024);
    // That tag depends on both prologue and key, so a mismatch surfaces on the first message,
    // before the responder has answered.
    EXPECT_FALSE(responder->read_message(message, payload).has_value()) << c.name;
  }
}

}  // namespace
}  // namespace pellox
