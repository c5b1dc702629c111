// Start at login with the window hidden in the tray. Page commands, run on
// the shell's main thread.
#pragma once

#include <expected>
#include <string>

namespace pellox {

// True when a usable autostart entry exists.
bool get_autostart();

// Writes the entry that starts this program with --autostart (enabled), or
// deletes it (not enabled; a missing entry is fine). The error text when the
// entry cannot be written or the program's path cannot be found.
std::expected<void, std::string> set_autostart(bool enabled);

}  // namespace pellox
