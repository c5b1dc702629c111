// The page's settings, kept as one opaque JSON text in pellox_settings.json.
// Page commands; any thread.
#pragma once

#include <string>
#include <string_view>

namespace pellox {

// The stored settings text, or "{}" when it cannot be read.
std::string get_settings();

// Stores `settings` unchanged; a write failure is ignored.
void save_settings(std::string_view settings);

}  // namespace pellox
