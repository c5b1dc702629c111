/*
 * Seals the password on its way to the file, and on reading takes either sealed bytes or plain
 * text.
 */
#include "app/unattended_password.h"

#include <sodium.h>

#include <cstdint>
#include <span>

#include "app/app_data_files.h"
#include "platform/data_protection.h"
#include "platform/utf8_text.h"

namespace pellox {
namespace {

// The destructor runs on each way out of the reader, so its early returns need no wiping of their
// own.
struct WipedBytes {
  std::string bytes;
  ~WipedBytes() { sodium_memzero(bytes.data(), bytes.size()); }
};

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string get_unattended_password() {
  auto file = read_app_file(kPasswordFileName);
  if (!file) return "";
  WipedBytes stored{std::move(*file)};
  WipedBytes plain;
  if (auto unsealed = unprotect_for_current_user(as_bytes(stored.bytes))) {
    plain.bytes.assign(unsealed->begin(), unsealed->end());
    // This buffer is a separate copy of the password that `plain` does not cover, so it is zeroed
    // by hand.
    sodium_memzero(unsealed->data(), unsealed->size());
  } else if (has_protected_form(as_bytes(stored.bytes))) {
    return "";  // sealed under another key or damaged: never read it as text
  } else {
    plain.bytes = stored.bytes;
  }
  if (!is_valid_utf8(plain.bytes)) return "";
  return std::string(trim_white_space(plain.bytes));
}

void set_unattended_password(std::string_view password) {
  if (password.empty()) {
    remove_app_file(kPasswordFileName);
    return;
  }
  auto sealed = protect_for_current_user(as_bytes(password));
  // When sealing fails the file is left untouched, so a password stored earlier stays in force.
  if (!sealed) return;
  (void)write_app_file(
      kPasswordFileName,
      std::string_view(reinterpret_cast<const char*>(sealed->data()), sealed->size()));
}

}  // namespace pellox
