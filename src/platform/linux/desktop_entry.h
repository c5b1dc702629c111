// The parts of the Desktop Entry format that the autostart entry needs:
// escaping one program argument into an Exec value, and reading the
// [Desktop Entry] group and its Exec line back.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellox::desktop_entry {

// `argument` as one double-quoted Exec argument, written as it must appear in
// the file: the quoting rules of Exec first, then the escapes of a string value.
std::string quote_exec_argument(std::string_view argument);

// The keys of the [Desktop Entry] group with their raw values (before any
// unescaping); localized keys (Name[de]) are left out.
std::map<std::string, std::string, std::less<>> read_main_group(std::string_view file);

// A raw Exec value split into the arguments it runs, with every escape and
// quote removed, %% turned into % and field codes dropped; nothing when the
// value is malformed (an open quote, a quote glued to other text).
std::optional<std::vector<std::string>> parse_exec(std::string_view raw_value);

}  // namespace pellox::desktop_entry
