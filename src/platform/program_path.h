// The running program's own file. Callers: the autostart command (main
// thread) and whoever needs to start the program again; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace pellox {

// The full path of the running program, as the system reports it.
std::expected<std::filesystem::path, std::string> current_program_path();

}  // namespace pellox
