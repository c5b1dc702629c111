// The per-user key is 32 random bytes in $XDG_DATA_HOME/pellox/pellox_protect.key
// (else ~/.local/share/...), owner-only, outside the application-data folder so
// that copying that folder does not carry the key along. Sealed form:
//   version (1 byte, 0x01) | nonce (24 bytes) | XChaCha20-Poly1305 ciphertext and tag
// with the version byte as associated data.
#include <pwd.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "platform/data_protection.h"
#include "platform/whole_file.h"

namespace pellox {
namespace {

constexpr std::uint8_t kFormatVersion = 0x01;
constexpr std::size_t kKeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t kHeaderSize = 1 + kNonceSize;

static_assert(kKeySize == 32);

// Serialises key creation inside the process; create_whole_file settles races
// with other processes.
std::mutex key_creation_mutex;

struct Key {
  std::array<unsigned char, kKeySize> bytes{};
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

struct WipedString {
  std::string text;
  ~WipedString() { sodium_memzero(text.data(), text.size()); }
};

std::expected<void, std::string> sodium_ready() {
  if (sodium_init() < 0) return std::unexpected(std::string("libsodium could not start"));
  return {};
}

std::expected<std::filesystem::path, std::string> key_folder() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (data_home != nullptr && data_home[0] == '/') {
    return std::filesystem::path(data_home) / "pellox";
  }
  std::filesystem::path home;
  if (const char* env_home = std::getenv("HOME"); env_home != nullptr && *env_home != '\0') {
    home = env_home;
  } else {
    passwd entry{};
    passwd* found = nullptr;
    std::array<char, 4096> buffer{};
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr) {
      return std::unexpected(std::string("no home folder for the data protection key"));
    }
    home = found->pw_dir;
  }
  return home / ".local" / "share" / "pellox";
}

std::expected<std::filesystem::path, std::string> key_path() {
  auto folder = key_folder();
  if (!folder) return folder;
  return *folder / "pellox_protect.key";
}

// Nothing when the key file does not exist; an error when it exists but is
// unusable (it is never replaced then, or everything sealed with it is lost).
std::expected<bool, std::string> load_key(const std::filesystem::path& path, Key& key) {
  auto content = read_whole_file(path);
  if (!content) {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return false;
    return std::unexpected(content.error());
  }
  WipedString stored{std::move(*content)};
  if (stored.text.size() != kKeySize) {
    return std::unexpected(std::string("the data protection key file is damaged"));
  }
  std::copy(stored.text.begin(), stored.text.end(), key.bytes.begin());
  return true;
}

std::expected<void, std::string> load_or_create_key(Key& key) {
  auto path = key_path();
  if (!path) return std::unexpected(path.error());
  std::lock_guard lock(key_creation_mutex);
  auto loaded = load_key(*path, key);
  if (!loaded) return std::unexpected(loaded.error());
  if (*loaded) return {};
  if (auto folder = create_private_folder(path->parent_path()); !folder) {
    return std::unexpected(folder.error());
  }
  randombytes_buf(key.bytes.data(), key.bytes.size());
  auto created = create_whole_file(
      *path, std::string_view(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size()));
  if (!created) return std::unexpected(created.error());
  if (*created) return {};
  // Another process made the key first: use that one.
  loaded = load_key(*path, key);
  if (!loaded) return std::unexpected(loaded.error());
  if (!*loaded) return std::unexpected(std::string("the data protection key vanished"));
  return {};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> protect_for_current_user(
    std::span<const std::uint8_t> plain) {
  if (auto ready = sodium_ready(); !ready) return std::unexpected(ready.error());
  Key key;
  if (auto loaded = load_or_create_key(key); !loaded) return std::unexpected(loaded.error());
  std::vector<std::uint8_t> sealed(kHeaderSize + plain.size() + kTagSize);
  sealed[0] = kFormatVersion;
  randombytes_buf(sealed.data() + 1, kNonceSize);
  unsigned long long sealed_length = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data() + kHeaderSize, &sealed_length,
                                             plain.data(), plain.size(), sealed.data(), 1, nullptr,
                                             sealed.data() + 1, key.bytes.data());
  sealed.resize(kHeaderSize + sealed_length);
  return sealed;
}

bool has_protected_form(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kHeaderSize + kTagSize && bytes[0] == kFormatVersion;
}

std::optional<std::vector<std::uint8_t>> unprotect_for_current_user(
    std::span<const std::uint8_t> sealed) {
  if (!has_protected_form(sealed)) return std::nullopt;
  if (!sodium_ready()) return std::nullopt;
  auto path = key_path();
  if (!path) return std::nullopt;
  Key key;
  auto loaded = load_key(*path, key);
  if (!loaded || !*loaded) return std::nullopt;
  // One spare byte keeps the buffer non-null for an empty text.
  std::vector<std::uint8_t> plain(sealed.size() - kHeaderSize - kTagSize + 1);
  unsigned long long plain_length = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_length, nullptr,
                                                 sealed.data() + kHeaderSize,
                                                 sealed.size() - kHeaderSize, sealed.data(), 1,
                                                 sealed.data() + 1, key.bytes.data()) != 0) {
    return std::nullopt;
  }
  plain.resize(plain_length);
  return plain;
}

}  // namespace pellox
