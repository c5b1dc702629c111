// Start-up steps that need no window: the web view's browser arguments in the
// process environment, and whether this start asked for a hidden window.
//
// prepare_browser_arguments() runs on the main thread at the very start,
// before any other thread exists (it changes the environment).
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pellox {

inline constexpr std::string_view kBrowserArgumentsVariable =
    "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr std::string_view kDefaultBrowserArguments =
    "--disable-gpu --disable-gpu-compositing";
inline constexpr std::string_view kAutostartSwitch = "--autostart";

// The value to give the variable when it reads `current` (nothing for absent):
// the default for an absent or non-UTF-8 value, nothing to change otherwise.
std::optional<std::string_view> browser_arguments_to_set(const char* current);

// Sets the variable for this process when browser_arguments_to_set says so;
// the error is the system's text when the environment cannot be changed.
std::expected<void, std::string> prepare_browser_arguments();

// True when some argument (the program's own path included) is exactly
// "--autostart".
bool is_autostart_start(std::span<const char* const> arguments);

}  // namespace pellox
