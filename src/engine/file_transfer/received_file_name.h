// The name under which a received file is stored. A peer picks the offered
// name, so it is reduced to one harmless component of the received folder:
// no separators, no "." or "..", no characters other systems refuse, and
// short enough for any Linux file system. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pellox {

// The longest file name (in bytes) the common Linux file systems accept.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// `name` without the characters  " * / : < > ? \ |  and NUL; every other
// character stays, control characters included.
std::string strip_forbidden_file_name_chars(std::string_view name);

// The cleaned offered name: its last component ("/" and "\" both separate),
// stripped as above, "file" when nothing usable is left (empty, only white
// space, ".", "..", not UTF-8), capped at kMaxFileNameBytes on a character
// boundary with its extension kept.
std::string clean_received_file_name(std::string_view offered);

// The n-th candidate for a cleaned name: the name itself for 0, else
// "{stem} ({n}){.ext}" split at the last dot (a leading dot alone starts no
// extension), with the stem shortened so the whole fits `max_bytes`.
std::string numbered_file_name(std::string_view name, std::uint64_t n,
                               std::size_t max_bytes = kMaxFileNameBytes);

}  // namespace pellox
