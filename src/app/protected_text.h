// Texts protected with the per-user data protection, for the secrets that
// the page stores (passwords of recent sessions, the directory session).
// Page commands; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace pellox {

// `text` sealed for the current user, as standard Base64 with padding; the
// error text when it cannot be sealed (never the text in clear).
std::expected<std::string, std::string> protect_text(std::string_view text);

// The text that `text` protects for the current user; `text` itself when it
// is not such a form (another user's, damaged, or a plain text stored before
// protection existed).
std::string unprotect_text(std::string_view text);

}  // namespace pellox
