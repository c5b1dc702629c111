/*
 * Hashes clipboard content into prefixed fingerprints and guards the last one, so that a poll can
 * tell a local change from content the peer sent. Text and images share the hashing steps and
 * differ in the prefix and in the bytes fed in. A poll takes a mark, reads the clipboard, then
 * stores its fingerprint against that mark; begin and end bracket a write of received content and
 * move the counters the mark is checked against.
 */
#include "engine/clipboard/clipboard_fingerprint.h"

#include <sodium.h>

#include <array>

namespace pellox {
namespace {

crypto_hash_sha256_state start() {
  // Idempotent and thread-safe; libsodium wants it before its first use.
  [[maybe_unused]] static const int ready = sodium_init();
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  return state;
}

std::string finish(std::string_view prefix, crypto_hash_sha256_state& state) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state, digest.data());
  // Two digits per byte plus the NUL that sodium_bin2hex writes: 65 for a 32-byte digest.
  std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  return std::string(prefix) + hex.data();
}

// The byte order is fixed, so the digest does not depend on the machine: 1920 goes in as 80 07 00
// 00 hex.
void append_u32(crypto_hash_sha256_state& state, std::uint32_t value) {
  const std::array<unsigned char, 4> bytes = {
      static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
      static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  crypto_hash_sha256_update(&state, bytes.data(), bytes.size());
}

}  // namespace

std::string text_fingerprint(std::string_view text) {
  crypto_hash_sha256_state state = start();
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(text.data()),
                            text.size());
  return finish("t:", state);
}

std::string image_fingerprint(const RgbaImage& image) {
  crypto_hash_sha256_state state = start();
  // Without the dimensions, a 2×3 and a 3×2 picture with the same pixel bytes would share a
  // fingerprint.
  append_u32(state, image.width);
  append_u32(state, image.height);
  crypto_hash_sha256_update(&state, image.pixels.data(), image.pixels.size());
  return finish("i:", state);
}

std::expected<std::string, std::string> image_fingerprint(std::span<const std::uint8_t> png) {
  auto decoded = decode_clipboard_png(png);
  if (!decoded) return std::unexpected(decoded.error());
  return image_fingerprint(*decoded);
}

bool update_clipboard_fingerprint(ClipboardFingerprint& last, const std::string& fingerprint) {
  std::lock_guard lock(last.mutex);
  if (last.value == fingerprint) return false;
  last.value = fingerprint;
  return true;
}

std::optional<std::uint64_t> clipboard_poll_mark(ClipboardFingerprint& last) {
  std::lock_guard lock(last.mutex);
  if (last.applying > 0) return std::nullopt;
  return last.applied;
}

bool update_clipboard_fingerprint(ClipboardFingerprint& last, const std::string& fingerprint,
                                  std::uint64_t mark) {
  std::lock_guard lock(last.mutex);
  // With mark 4, a write that has ended since makes applied 5, and one still running makes
  // applying 1; either way the read may be stale.
  if (last.applying > 0 || last.applied != mark || last.value == fingerprint) return false;
  last.value = fingerprint;
  return true;
}

void begin_clipboard_apply(ClipboardFingerprint& last, std::string fingerprint) {
  std::lock_guard lock(last.mutex);
  last.value = std::move(fingerprint);
  ++last.applying;
}

void end_clipboard_apply(ClipboardFingerprint& last) {
  std::lock_guard lock(last.mutex);
  // Both counters change under one lock, so no poll sees applying back at 0 with the old applied.
  --last.applying;
  ++last.applied;
}

}  // namespace pellox
