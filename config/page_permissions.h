// Which of the shell's own operations the page may call. One capability, for
// the window "main" only; the program's page commands are not subject to it.
//
// The shell checks every "shell:" call against this before running it, on
// its main thread. Pure data and matching, no state.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace pellox::config {

enum class Grant : bool { Refused = false, Allowed = true };

struct OperationPermission {
  std::string_view operation;  // as the page names it, "shell:window.maximize"
  Grant grant;
};

// The operations the window "main" may call (the default sets of the event,
// window-query, updater, process and opener groups plus maximize) and the
// window operations kept from it. Every operation not listed is refused.
std::span<const OperationPermission> main_window_permissions();

// Addresses the opener's open_url may open ("*" matches any run of
// characters).
std::span<const std::string_view> open_url_scope();

// "*" matches any run of characters, every other character itself.
bool matches_glob(std::string_view pattern, std::string_view text);

bool url_in_open_scope(std::string_view url);

// "shell operation {operation} not allowed"
std::string operation_refused(std::string_view operation);

// Allowed when `window_label` is "main" and the table grants `operation`;
// otherwise the refusal text.
std::expected<void, std::string> check_shell_operation(std::string_view window_label,
                                                       std::string_view operation);

}  // namespace pellox::config
