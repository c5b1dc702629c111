// minisign public keys and signatures, and the check of a package against
// them (Ed25519 through libsodium). Byte logic without I/O; any thread.
//
// Both texts arrive Base64-wrapped, as the update feed carries them: the
// Base64 of a whole public-key file (comment line, key line) and of a whole
// signature file (untrusted comment, signature line, trusted comment, global
// signature line).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace pellox {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class MinisignAlgorithm {
  // "Ed": the signature covers the file's bytes.
  Legacy,
  // "ED": the signature covers the file's BLAKE2b-512 hash.
  Prehashed,
};

struct MinisignSignature {
  MinisignAlgorithm algorithm = MinisignAlgorithm::Prehashed;
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  // The text after "trusted comment: ", which the global signature covers.
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The longest wrapped signature text read; real ones are a few hundred bytes.
inline constexpr std::size_t kMaxMinisignSignatureText = 16 * 1024;

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view wrapped);
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view wrapped);

// Succeeds only when the signature names the key's id, its signature checks
// over `data` (or over its hash, by the signature's algorithm), and the global
// signature checks over the signature and the trusted comment.
std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                 const MinisignSignature& signature,
                                                 std::string_view data);

}  // namespace pellox
