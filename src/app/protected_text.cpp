/*
 * Seals short texts with the per-user protection and carries the sealed bytes as Base64. Reading
 * goes the other way, and a failure at any step, from decoding to the UTF-8 check, hands back the
 * input unchanged.
 */
#include "app/protected_text.h"

#include <sodium.h>

#include <cstdint>
#include <span>
#include <vector>

#include "platform/data_protection.h"
#include "platform/utf8_text.h"

namespace pellox {
namespace {

constexpr int kBase64Variant = sodium_base64_VARIANT_ORIGINAL;

std::string to_base64(std::span<const std::uint8_t> bytes) {
  // The encoded length counts a terminating NUL, which is cut off again below.
  std::string text(sodium_base64_encoded_len(bytes.size(), kBase64Variant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), kBase64Variant);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  // An upper bound on the decoded size, even for a length that is not a multiple of four: 10
  // characters reserve 9 bytes.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder can succeed after stopping at a foreign character, so the
  // whole text must also have been consumed.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        &end, kBase64Variant) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace

std::expected<std::string, std::string> protect_text(std::string_view text) {
  auto sealed = protect_for_current_user(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!sealed) return std::unexpected(sealed.error());
  return to_base64(*sealed);
}

std::string unprotect_text(std::string_view text) {
  const auto sealed = from_base64(text);
  if (!sealed) return std::string(text);
  auto plain = unprotect_for_current_user(*sealed);
  if (!plain) return std::string(text);
  std::string result(plain->begin(), plain->end());
  // The clear bytes were copied into the result, so this second copy is wiped before its memory is
  // released.
  sodium_memzero(plain->data(), plain->size());
  if (!is_valid_utf8(result)) {
    sodium_memzero(result.data(), result.size());
    return std::string(text);
  }
  return result;
}

}  // namespace pellox
