// Replacing the running program's file with a new one, never leaving a
// half-written program behind. Blocking file I/O; any worker thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace pellox {

// Fails with the text the user sees when the program's folder does not let
// this process create files (a copy installed system-wide).
std::expected<void, std::string> check_program_folder_writable(
    const std::filesystem::path& program);

// Writes `bytes` to a new file beside `program`, flushes it to disk, makes it
// 0755 and renames it over `program`, then flushes the folder. A process that
// has the old file open or mapped keeps the old contents. On failure the new
// file is removed and `program` is untouched.
std::expected<void, std::string> replace_program_file(const std::filesystem::path& program,
                                                      std::string_view bytes);

}  // namespace pellox
