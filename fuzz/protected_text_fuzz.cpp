// The page's protected texts under a key made for this run. Raw: arbitrary
// text handed to unprotect_text comes back unchanged unless it is a sealed
// form, and what a sealed form gives is UTF-8. Sealed: the input text is
// protected and must unprotect to itself (when it is UTF-8), while the same
// form with any one character changed must come back unchanged.
//
// Input: mode (1 byte: bit 0 sealed), position of the change (1 byte), text.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/protected_text.h"
#include "platform/utf8_text.h"

namespace {

void use_own_key_folder() {
  static const bool ready = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "pellox-fuzz-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return ::setenv("XDG_DATA_HOME", pattern.c_str(), 1) == 0;
  }();
  if (!ready) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  use_own_key_folder();
  const bool sealed_mode = (data[0] & 1) != 0;
  const std::size_t change_at = data[1];
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

  if (!sealed_mode) {
    const std::string plain = pellox::unprotect_text(text);
    if (plain != text && !pellox::is_valid_utf8(plain)) std::abort();
    return 0;
  }
  const auto sealed = pellox::protect_text(text);
  if (!sealed || sealed->empty()) std::abort();
  const std::string plain = pellox::unprotect_text(*sealed);
  if (plain != (pellox::is_valid_utf8(text) ? std::string(text) : *sealed)) std::abort();

  std::string damaged = *sealed;
  char& c = damaged[change_at % damaged.size()];
  c = c == 'A' ? 'B' : 'A';
  if (damaged != *sealed && pellox::unprotect_text(damaged) != damaged) std::abort();
  return 0;
}
