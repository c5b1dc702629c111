// What the operating system says about this computer: its name and its
// address on the local network.
//
// Callers: the system-utility commands on the shell's main thread and the
// hosting and discovery commands on runtime threads; any thread, at any time.
#pragma once

#include <optional>
#include <string>

namespace pellox {

// The system's host name (gethostname); nothing when it fails or is not
// valid UTF-8.
std::optional<std::string> system_host_name();

// This host's IPv4 address on the local network in dotted-decimal form: the
// address of the interface that carries the default route. Nothing when there
// is no such route or address, or when it is 0.0.0.0 or a 127.x.x.x address.
std::optional<std::string> local_ip_address();

}  // namespace pellox
