// Reading and replacing whole small files (settings, IDs, keys, desktop
// entries). Any thread may call these, several at once. A replacement is
// written to a temporary file beside the target, flushed and renamed over it,
// so a reader sees either the old content or the new one, never a torn mix,
// and a crash never leaves a half-written file. New files are 0600.
// Errors are the system's message for the failed call.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace pellox {

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

// Creates or replaces `path` with `content`.
std::expected<void, std::string> replace_whole_file(const std::filesystem::path& path,
                                                    std::string_view content);

// Creates `path` with `content` only when nothing is there yet: true when this
// call created it, false when a file already stood there (left untouched).
std::expected<bool, std::string> create_whole_file(const std::filesystem::path& path,
                                                   std::string_view content);

// Creates `path` (a folder, owner-only) and its missing parents; an existing
// folder is left as it is.
std::expected<void, std::string> create_private_folder(const std::filesystem::path& path);

}  // namespace pellox
