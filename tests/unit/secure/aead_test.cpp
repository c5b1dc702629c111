/*
 * Checks sealing and opening with associated data, in separate memory, in place and from two
 * parts. Expected bytes come from aead_seal itself or from libsodium's ChaCha20-Poly1305, so the
 * different ways in must agree to the byte. The refusal tests then alter a sealed message or a
 * call's arguments and look at what the output buffer holds afterwards. Sealed output is the
 * ciphertext followed by a tag of kAeadTagLen bytes, which is why buffers are sized by that sum.
 */
#include "engine/secure/aead.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace pellox {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Keys of one repeated byte are easy to tell apart: key_of(0x22) and key_of(0x23) differ in every
// byte.
SecretKey key_of(std::uint8_t fill) {
  std::array<std::uint8_t, SecretKey::kSize> bytes{};
  bytes.fill(fill);
  return SecretKey(bytes);
}

Bytes pattern(std::size_t size) {
  Bytes bytes(size);
  // Gives 3, 10, 17 and so on, cut to a byte. As 7 is odd, the values repeat only after 256 bytes,
  // so text shifted by a block or less doesn't look the same.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

TEST(AeadTest, SealsAndOpensInPlaceAsIntoOtherMemory) {
  const SecretKey key = key_of(0x11);
  const Bytes ad = pattern(32);
  // Size 0 leaves a message that is only a tag; 60001 is not a multiple of the cipher's 64-byte
  // block.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{60001}}) {
    const Bytes plaintext = pattern(size);
    Bytes sealed(size + kAeadTagLen);
    ASSERT_TRUE(aead_seal(key, 5, ad, plaintext, sealed)) << size;

    Bytes in_place = plaintext;
    // Makes room for the tag before spans are taken, since resizing may move the storage they
    // point to.
    in_place.resize(size + kAeadTagLen);
    // Input and output start at the same address; only the tag lands beyond the plaintext.
    ASSERT_TRUE(aead_seal(key, 5, ad, std::span(in_place).first(size), in_place)) << size;
    EXPECT_EQ(in_place, sealed) << size;

    // Opens over its own ciphertext, so the plaintext replaces the first size bytes and the tag
    // stays behind it.
    ASSERT_TRUE(aead_open(key, 5, ad, in_place, std::span(in_place).first(size))) << size;
    EXPECT_EQ(Bytes(in_place.begin(), in_place.begin() + static_cast<std::ptrdiff_t>(size)),
              plaintext)
        << size;
  }
}

TEST(AeadTest, SealsTwoPartsAsTheirJoinedBytes) {
  const SecretKey key = key_of(0x33);
  // Splits inside, at and off the cipher's 64-byte blocks, and empty parts.
  const std::pair<std::size_t, std::size_t> splits[] = {{1, 60000}, {0, 100}, {100, 0}, {0, 0},
                                                        {64, 64},   {63, 1},  {65, 127}};
  for (const auto& [head_size, body_size] : splits) {
    const Bytes joined = pattern(head_size + body_size);
    const auto head = std::span(joined).first(head_size);
    const auto body = std::span(joined).subspan(head_size);
    Bytes expected(joined.size() + kAeadTagLen);
    // The one-piece seal of the joined bytes is the reference for the two-part one.
    ASSERT_TRUE(aead_seal(key, 9, {}, joined, expected));
    Bytes sealed(joined.size() + kAeadTagLen);
    ASSERT_TRUE(aead_seal_parts(key, 9, head, body, sealed)) << head_size << "+" << body_size;
    EXPECT_EQ(sealed, expected) << head_size << "+" << body_size;
  }
  // The parts add up to 11 bytes, so 10 can't hold even the text, let alone the tag.
  Bytes short_out(10);
  EXPECT_FALSE(aead_seal_parts(key, 9, pattern(1), pattern(10), short_out));
  // Sized exactly for 11 bytes and the tag, so the reserved nonce is the only reason left to
  // refuse.
  Bytes out(11 + kAeadTagLen);
  EXPECT_FALSE(aead_seal_parts(key, kAeadMaxNonce, pattern(1), pattern(10), out));
}

// libcrypto is handed the text in pieces; the bytes must stay libsodium's, whatever the sizes and
// wherever a head ends, around the pieces' edges and at a frame's sizes.
TEST(AeadTest, SealsAndOpensAsLibsodiumAtEverySize) {
  // libsodium has to be initialised before use; it returns 1 when that was done already, hence the
  // check for not negative.
  ASSERT_GE(sodium_init(), 0);
  const SecretKey key = key_of(0x44);
  const std::uint64_t nonce = 0x0102030405060708;
  std::array<std::uint8_t, crypto_aead_chacha20poly1305_IETF_NPUBBYTES> npub{};
  // The 12-byte nonce is four zero bytes, then the 64-bit number with its lowest byte first: bytes
  // 4 to 11 become 08 07 06 05 04 03 02 01. The eight distinct bytes would expose a wrong order.
  for (std::size_t i = 0; i < 8; ++i) npub[4 + i] = static_cast<std::uint8_t>(nonce >> (8 * i));
  const std::size_t sizes[] = {0,   1,   15,  16,  17,   63,   64,   65,    127,   128,  129,
                               255, 256, 257, 383, 1000, 1024, 4097, 60001, 60017, 65519};
  const std::size_t heads[] = {0, 1, 64, 127, 128, 129};
  for (const std::size_t size : sizes) {
    const Bytes plaintext = pattern(size);
    Bytes expected(size + kAeadTagLen);
    unsigned long long written = 0;
    ASSERT_EQ(
        crypto_aead_chacha20poly1305_ietf_encrypt(expected.data(), &written, plaintext.data(), size,
                                                  nullptr, 0, nullptr, npub.data(), key.data()),
        0);
    Bytes sealed(size + kAeadTagLen);
    ASSERT_TRUE(aead_seal(key, nonce, {}, plaintext, sealed)) << size;
    EXPECT_EQ(sealed, expected) << size;
    for (const std::size_t head : heads) {
      // A head equal to size is still tried and leaves an empty body; a longer one could not be
      // cut from the plaintext.
      if (head > size) continue;
      Bytes parts(size + kAeadTagLen);
      ASSERT_TRUE(aead_seal_parts(key, nonce, std::span(plaintext).first(head),
                                  std::span(plaintext).subspan(head), parts));
      EXPECT_EQ(parts, expected) << head << "+" << size - head;
    }
    Bytes opened(size);
    ASSERT_TRUE(aead_open(key, nonce, {}, expected, opened)) << size;
    EXPECT_EQ(opened, plaintext) << size;
    // An empty message has no body byte to damage, and size - 1 would wrap around.
    if (size > 0) {
      Bytes damaged = expected;
      // Flips a bit in the last ciphertext byte, just before the tag, so the very end of the text
      // must be authenticated too.
      damaged[size - 1] ^= 0x80;
      EXPECT_FALSE(aead_open(key, nonce, {}, damaged, opened)) << size;
    }
  }
}

TEST(AeadTest, RefusedOpeningLeavesNoPlaintextBehind) {
  const SecretKey key = key_of(0x22);
  const Bytes ad = pattern(32);
  const Bytes plaintext = pattern(1000);
  Bytes sealed(plaintext.size() + kAeadTagLen);
  ASSERT_TRUE(aead_seal(key, 7, ad, plaintext, sealed));
  Bytes damaged_tag = sealed;
  damaged_tag.back() ^= 0x01;
  Bytes damaged_body = sealed;
  damaged_body[500] ^= 0x80;
  Bytes other_ad = ad;
  other_ad[0] ^= 0x01;

  struct Case {
    const char* name;
    SecretKey key;
    std::uint64_t nonce;
    Bytes ad;
    Bytes ciphertext;
  };
  // Sealing used key 0x22, nonce 7 and ad; each row departs from that in one input.
  const std::vector<Case> cases{
      {"damaged tag", key, 7, ad, damaged_tag},
      {"damaged body", key, 7, ad, damaged_body},
      {"next nonce", key, 8, ad, sealed},
      {"other associated data", key, 7, other_ad, sealed},
      {"no associated data", key, 7, {}, sealed},
      {"other key", key_of(0x23), 7, ad, sealed},
  };
  for (const Case& c : cases) {
    // Filled with 0xee so that zeros found afterwards must have been written by the refused call.
    Bytes out(plaintext.size(), 0xee);
    EXPECT_FALSE(aead_open(c.key, c.nonce, c.ad, c.ciphertext, out)) << c.name;
    EXPECT_EQ(out, Bytes(plaintext.size(), 0)) << c.name;

    Bytes in_place = c.ciphertext;
    // Here the output area starts out holding ciphertext, and it must end up zeroed just the same.
    EXPECT_FALSE(aead_open(c.key, c.nonce, c.ad, in_place, std::span(in_place).first(out.size())))
        << c.name;
    EXPECT_EQ(Bytes(in_place.begin(), in_place.begin() + static_cast<std::ptrdiff_t>(out.size())),
              Bytes(out.size(), 0))
        << c.name;
  }
}

TEST(AeadTest, RefusesTheReservedNonceAndSizesThatDoNotFit) {
  const SecretKey key = key_of(0x33);
  const Bytes plaintext = pattern(100);
  Bytes sealed(plaintext.size() + kAeadTagLen);
  EXPECT_FALSE(aead_seal(key, kAeadMaxNonce, {}, plaintext, sealed));
  Bytes short_out(plaintext.size() + kAeadTagLen - 1);
  EXPECT_FALSE(aead_seal(key, 0, {}, plaintext, short_out));

  // The nonce just below the reserved one is still usable, which fixes the limit exactly.
  ASSERT_TRUE(aead_seal(key, kAeadMaxNonce - 1, {}, plaintext, sealed));
  Bytes opened(plaintext.size());
  EXPECT_FALSE(aead_open(key, kAeadMaxNonce, {}, sealed, opened));
  // The output must match the plaintext size exactly; one spare byte is enough for a refusal.
  Bytes long_out(plaintext.size() + 1);
  EXPECT_FALSE(aead_open(key, kAeadMaxNonce - 1, {}, sealed, long_out));
  // Too short to hold a tag, so subtracting the tag length from its size would wrap around.
  const Bytes shorter_than_tag(kAeadTagLen - 1);
  EXPECT_FALSE(aead_open(key, 0, {}, shorter_than_tag, {}));
  // The same sealed bytes open once nonce and size are right, so the earlier refusals don't come
  // from a bad message.
  ASSERT_TRUE(aead_open(key, kAeadMaxNonce - 1, {}, sealed, opened));
  EXPECT_EQ(opened, plaintext);
}

}  // namespace
}  // namespace pellox
