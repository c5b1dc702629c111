// This computer's name and its address for viewers on the local network.
// Page commands on the shell's main thread; the hosting and discovery
// commands call them from runtime threads too.
#pragma once

#include <string>

namespace pellox {

// COMPUTERNAME, else HOSTNAME (each when set, non-empty and valid UTF-8),
// else the system's host name, trimmed; "My PC" when the name taken is blank
// or nothing was found.
std::string get_hostname();

// The local IPv4 address followed by ":7878", or "127.0.0.1:7878" when this
// host has no address on a network.
std::string get_host_endpoint();

}  // namespace pellox
