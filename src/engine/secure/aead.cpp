#include "engine/secure/aead.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <initializer_list>
#include <memory>

namespace pellox {
namespace {

constexpr std::size_t kNonceLen = 12;

std::array<std::uint8_t, kNonceLen> noise_nonce(std::uint64_t counter) {
  std::array<std::uint8_t, kNonceLen> nonce{};
  for (std::size_t i = 0; i < 8; ++i) {
    nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
  }
  return nonce;
}

struct CipherFree {
  void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};
struct ContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
// The context holds a copy of the key; freeing it cleanses that copy, so the key lives in it only
// for the one call.
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

// Fetched once: looking the cipher up by name on every call costs about as much as sealing a
// kilobyte. Null when libcrypto has no such cipher, and then nothing is sealed or opened.
const EVP_CIPHER* chacha20_poly1305() {
  static const std::unique_ptr<EVP_CIPHER, CipherFree> cipher(
      EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr));
  return cipher.get();
}

bool fits_int(std::size_t size) { return size <= static_cast<std::size_t>(INT_MAX); }

// libcrypto 3.0 runs Poly1305 over a call of some 60 KB at about half speed when its length is
// not a multiple of 128 (measured: 59968 and 60001 bytes take twice as long as 60032), and a
// frame's 60001 bytes are not: the text is handed over in pieces that start and end at offsets
// that are multiples of this, the last piece taking what remains. The bytes are the same.
constexpr std::size_t kCipherStep = 128;

// Associated data, then the bytes of each of `in` one after another into `out` (as long as them
// all; a single input may be the same memory).
bool run(EVP_CIPHER_CTX* context, std::span<const std::uint8_t> ad,
         std::initializer_list<std::span<const std::uint8_t>> in, std::uint8_t* out) {
  int written = 0;
  if (!ad.empty() &&
      EVP_CipherUpdate(context, nullptr, &written, ad.data(), static_cast<int>(ad.size())) != 1) {
    return false;
  }
  std::size_t offset = 0;
  for (std::span<const std::uint8_t> part : in) {
    while (!part.empty()) {
      // Up to the next step boundary, else as many whole steps as there are, else the rest.
      const std::size_t to_boundary = kCipherStep - offset % kCipherStep;
      std::size_t piece = part.size();
      if (to_boundary != kCipherStep) {
        piece = std::min(piece, to_boundary);
      } else if (piece >= kCipherStep) {
        piece -= piece % kCipherStep;
      }
      if (EVP_CipherUpdate(context, out, &written, part.data(), static_cast<int>(piece)) != 1 ||
          static_cast<std::size_t>(written) != piece) {
        return false;
      }
      out += piece;
      offset += piece;
      part = part.subspan(piece);
    }
  }
  // The stream cipher holds nothing back; finishing computes the tag, or checks it when opening.
  return EVP_CipherFinal_ex(context, out, &written) == 1 && written == 0;
}

bool seal(const SecretKey& key, std::uint64_t nonce, std::span<const std::uint8_t> ad,
          std::initializer_list<std::span<const std::uint8_t>> plaintext,
          std::span<std::uint8_t> out) {
  std::size_t size = 0;
  for (const std::span<const std::uint8_t> part : plaintext) size += part.size();
  const EVP_CIPHER* cipher = chacha20_poly1305();
  if (cipher == nullptr || nonce == kAeadMaxNonce || out.size() != size + kAeadTagLen ||
      !fits_int(out.size()) || !fits_int(ad.size())) {
    return false;
  }
  const Context context(EVP_CIPHER_CTX_new());
  const auto iv = noise_nonce(nonce);
  return context &&
         EVP_EncryptInit_ex2(context.get(), cipher, key.data(), iv.data(), nullptr) == 1 &&
         run(context.get(), ad, plaintext, out.data()) &&
         EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kAeadTagLen),
                             out.data() + size) == 1;
}

}  // namespace

bool aead_seal(const SecretKey& key, std::uint64_t nonce, std::span<const std::uint8_t> ad,
               std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) {
  return seal(key, nonce, ad, {plaintext}, out);
}

bool aead_seal_parts(const SecretKey& key, std::uint64_t nonce, std::span<const std::uint8_t> head,
                     std::span<const std::uint8_t> body, std::span<std::uint8_t> out) {
  return seal(key, nonce, {}, {head, body}, out);
}

bool aead_open(const SecretKey& key, std::uint64_t nonce, std::span<const std::uint8_t> ad,
               std::span<const std::uint8_t> ciphertext, std::span<std::uint8_t> out) {
  const EVP_CIPHER* cipher = chacha20_poly1305();
  if (cipher == nullptr || nonce == kAeadMaxNonce || ciphertext.size() < kAeadTagLen ||
      out.size() != ciphertext.size() - kAeadTagLen || !fits_int(ciphertext.size()) ||
      !fits_int(ad.size())) {
    return false;
  }
  const Context context(EVP_CIPHER_CTX_new());
  const auto iv = noise_nonce(nonce);
  // The tag is set before decrypting, as in-place opening overwrites the bytes before it.
  std::array<std::uint8_t, kAeadTagLen> tag{};
  std::copy_n(ciphertext.end() - kAeadTagLen, kAeadTagLen, tag.begin());
  const bool opened =
      context && EVP_DecryptInit_ex2(context.get(), cipher, key.data(), iv.data(), nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kAeadTagLen),
                          tag.data()) == 1 &&
      run(context.get(), ad, {ciphertext.first(out.size())}, out.data());
  // libcrypto decrypts before it checks the tag: bytes that fail it must not stay behind.
  if (!opened) OPENSSL_cleanse(out.data(), out.size());
  return opened;
}

}  // namespace pellox
