// The page's diagnostics report, saved for the user as pellox_diagnostics.log.
// Page command; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace pellox {

// Writes `content` to the diagnostics file and answers its path as text; the
// error text when the folder or the file cannot be written.
std::expected<std::string, std::string> save_diagnostics_log(std::string_view content);

}  // namespace pellox
