// The window's and the tray icon's title while viewers are connected to this
// PC's screen: a host that shares in the background still says so.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellox {

// `base` alone without viewers, else "{base} — {n} viewer(s) connected".
std::string viewers_title(std::string_view base, long long viewers);

// The viewer count of a "viewers" event's payload (a JSON number); none for
// anything else.
std::optional<long long> viewers_in_payload(std::string_view payload);

}  // namespace pellox
