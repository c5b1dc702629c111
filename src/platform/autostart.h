// Start at login: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/com.pellox.pellox.desktop (else ~/.config/...),
// whose Exec line is the quoted program path followed by --autostart.
//
// Callers: the autostart commands on the shell's main thread; tests from
// their own thread. The entry's folder is taken from the environment at each
// call.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellox {

// Where the entry lives for the current environment.
std::filesystem::path autostart_entry_path();

// Writes (or replaces) the entry so that the desktop starts `program_path`
// with --autostart at login. A path that is not valid UTF-8 is refused, as a
// desktop entry cannot hold it.
std::expected<void, std::string> install_autostart_entry(std::string_view program_path);

// Deletes the entry; a missing entry is not an error.
std::expected<void, std::string> remove_autostart_entry();

// The command line the desktop would run for the entry, split into arguments
// and unescaped; nothing when there is no usable entry or the user turned it
// off (Hidden=true).
std::optional<std::vector<std::string>> read_autostart_command();

}  // namespace pellox
