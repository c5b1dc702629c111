/*
 * Decodes Base64-wrapped minisign texts into fixed-size arrays and checks a package against them
 * with libsodium. Both parsers take the same path: cap the length, undo the outer Base64, split
 * the result into lines, then decode the Base64 lines inside and check their length and leading
 * letters before copying. The check takes the two parsed values and stops at the first mismatch,
 * going from key id to package signature to global signature. Failures come back as texts, and no
 * state is kept between calls.
 */
#include "app/updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace pellox {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The exact bytes that strict, padded standard Base64 decodes to, or none.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // Four characters carry three bytes, and the extra three cover the integer division and keep the
  // buffer non-empty for empty text. The 56 characters of a 42-byte key line get 56 / 4 * 3 + 3 =
  // 45 bytes, later cut to the decoded 42.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium reports success even when it stopped at a foreign character,
  // so the comparison with the end of the text is what rejects trailing characters such as a line
  // break.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// Lines split on "\n", each without a trailing "\r"; a final line break adds no
// empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // "a\nb\n" gives "a" and "b", because nothing is left after the second break; "a\n\n" gives "a"
  // and an empty line. The views point into the caller's text, which must outlive them.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Removes the outer Base64 layer; `what` becomes the start of the error text.
std::expected<std::string, std::string> unwrap(std::string_view wrapped, std::string_view what) {
  const auto decoded = decode_base64(wrapped);
  if (!decoded) return std::unexpected(std::string(what) + " is not valid Base64");
  return std::string(decoded->begin(), decoded->end());
}

// substr stops at the end of the text, so a text shorter than the prefix compares unequal instead
// of reading past its end.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view wrapped) {
  // Tested before decoding, so the text's length bounds what the decoder allocates. Keys share the
  // limit of signatures.
  if (wrapped.size() > kMaxMinisignSignatureText) {
    return std::unexpected("the update public key is too long");
  }
  const auto file = unwrap(wrapped, "the update public key");
  if (!file) return std::unexpected(file.error());
  // The lines are views into `file`, which has to stay alive until the last of them is decoded.
  const std::vector<std::string_view> lines = split_lines(*file);
  if (lines.size() != 2 || !starts_with(lines[0], kUntrustedPrefix)) {
    return std::unexpected("the update public key is not a minisign public key");
  }
  const auto bytes = decode_base64(lines[1]);
  // The key line holds two letters, an 8-byte key id and the 32-byte key: 42 bytes. The size test
  // comes before the indexing, so an empty result is not indexed. A key is marked "Ed" for both
  // signature algorithms.
  if (!bytes || bytes->size() != 2 + 8 + 32 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return std::unexpected("the update public key is not a minisign Ed25519 key");
  }
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
  return key;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view wrapped) {
  if (wrapped.size() > kMaxMinisignSignatureText) {
    return std::unexpected("the package signature is too long");
  }
  const auto file = unwrap(wrapped, "the package signature");
  if (!file) return std::unexpected(file.error());
  const std::vector<std::string_view> lines = split_lines(*file);
  // Only the prefix of the first line is checked; its text is dropped, since neither signature
  // covers it.
  if (lines.size() != 4 || !starts_with(lines[0], kUntrustedPrefix) ||
      !starts_with(lines[2], kTrustedPrefix)) {
    return std::unexpected("the package signature is not a minisign signature");
  }
  MinisignSignature signature;
  const auto line = decode_base64(lines[1]);
  // Two letters, an 8-byte key id and a 64-byte signature make 74 bytes.
  if (!line || line->size() != 2 + 8 + 64 || (*line)[0] != 'E') {
    return std::unexpected("the package signature is not a minisign Ed25519 signature");
  }
  // The second letter decides whether the package's bytes or their hash are checked later.
  if ((*line)[1] == 'd') {
    signature.algorithm = MinisignAlgorithm::Legacy;
  } else if ((*line)[1] == 'D') {
    signature.algorithm = MinisignAlgorithm::Prehashed;
  } else {
    return std::unexpected("the package signature is not a minisign Ed25519 signature");
  }
  std::memcpy(signature.key_id.data(), line->data() + 2, signature.key_id.size());
  std::memcpy(signature.signature.data(), line->data() + 10, signature.signature.size());
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  // The fourth line is the bare 64-byte global signature, with no letters or key id before it.
  const auto global = decode_base64(lines[3]);
  if (!global || global->size() != signature.global_signature.size()) {
    return std::unexpected("the package signature's trusted comment signature is malformed");
  }
  std::memcpy(signature.global_signature.data(), global->data(), global->size());
  return signature;
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                 const MinisignSignature& signature,
                                                 std::string_view data) {
  // sodium_init returns 1 when the library is already set up, so only a negative result is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0) return std::unexpected("the signature check is unavailable");
  // Matching ids prove nothing by themselves; this test gives a clearer error than a failed
  // signature would.
  if (signature.key_id != key.key_id) {
    return std::unexpected("the package is signed with another key than the update key");
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  int checked = -1;
  if (signature.algorithm == MinisignAlgorithm::Prehashed) {
    // The largest generichash output is 64 bytes, which is the BLAKE2b-512 hash that prehashed
    // signatures cover. A different length would give a different hash, not a prefix of this one.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), bytes, data.size(), nullptr, 0);
    checked = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                          key.key.data());
  } else {
    checked =
        crypto_sign_verify_detached(signature.signature.data(), bytes, data.size(), key.key.data());
  }
  if (checked != 0) return std::unexpected("the package signature does not match the package");

  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix, which ties the comment to this one signature.
  std::string covered(signature.signature.begin(), signature.signature.end());
  covered += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(covered.data()),
                                  covered.size(), key.key.data()) != 0) {
    return std::unexpected("the package signature's trusted comment does not check");
  }
  return {};
}

}  // namespace pellox
