// The viewer's round-trip clock: the ping tick that the viewer session spawns
// at admission (on the link's strand; it ends with the link's queue) and the
// latency it reads from the host's Pong echo.
#pragma once

#include <chrono>
#include <cstdint>

#include <asio/awaitable.hpp>

#include "engine/wire/outbound_queue.h"

namespace pellox {

inline constexpr std::chrono::milliseconds kPingInterval{2000};

// Whole milliseconds since the Unix epoch; 0 when `now` is before it.
std::uint64_t unix_time_ms(std::chrono::system_clock::time_point now);
std::uint64_t unix_time_ms_now();

// The round trip of a Pong that echoes `sent_ms`, read at `now_ms`; 0 when the
// echoed time lies in the future.
std::uint64_t pong_latency_ms(std::uint64_t now_ms, std::uint64_t sent_ms);

// How often a host probes each admitted viewer besides the probe after each picture.
inline constexpr std::chrono::milliseconds kProbeInterval{250};

// Every `interval` (a fresh wait each time, so the first Ping leaves one
// interval after the start and missed time is not caught up) offers a Ping
// with the current time to `queue` without waiting, as `kind` (a host's
// probes are OutboundKind::Probe). A full queue drops that Ping; a closed
// queue ends the tick.
asio::awaitable<void> ping_loop(OutboundQueue queue,
                                std::chrono::steady_clock::duration interval = kPingInterval,
                                OutboundKind kind = OutboundKind::Other);

}  // namespace pellox
