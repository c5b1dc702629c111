// Per-user data protection: seals small secrets (the unattended password, the
// passwords the page keeps) so that only the current user can read them back.
//
// Callers: the application-data commands, from any thread, several at once.
// The first protect_for_current_user creates the user's key; unprotecting
// never creates one. The sealed form is opaque bytes: authenticated, so
// tampered data or data sealed under another key is refused as a whole.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pellox {

// `plain` sealed under the current user's key; the error is a text for the page.
std::expected<std::vector<std::uint8_t>, std::string> protect_for_current_user(
    std::span<const std::uint8_t> plain);

// The plain bytes, or nothing when `sealed` is not data sealed under the
// current user's key (other data, another key, tampered, no key yet). The
// caller wipes the answer when it is done with it.
std::optional<std::vector<std::uint8_t>> unprotect_for_current_user(
    std::span<const std::uint8_t> sealed);

// True when `bytes` has the shape of sealed data (whoever sealed it), so that
// a caller that also accepts legacy clear text can tell the two apart.
bool has_protected_form(std::span<const std::uint8_t> bytes);

}  // namespace pellox
