#pragma once

// What a process has used so far, read from /proc: its CPU time, that of
// the processes it started (such as a web engine's helpers), and the bytes
// its network namespace has sent on one interface.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace pellox::bench {

// CPU time (user + system) of `pid` alone, in seconds; 0 once it is gone.
double cpu_seconds(pid_t pid);
// The same for every process below `pid`, not counting `pid` itself.
double descendants_cpu_seconds(pid_t pid);
// Bytes sent so far on `interface` of the network namespace `pid` is in.
std::uint64_t sent_bytes(pid_t pid, const std::string& interface);

}  // namespace pellox::bench
