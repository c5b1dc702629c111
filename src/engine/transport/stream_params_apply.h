// A viewer's stream settings stored into the process-wide stream parameters
// that the capture loop reads. Called by host sessions on their own tasks.
#pragma once

#include <string>

#include "engine/core/stream_params.h"
#include "engine/wire/transport_message.h"

namespace pellox {

inline constexpr std::uint32_t kMinRemoteQuality = 15;
inline constexpr std::uint32_t kMaxRemoteQuality = 95;

// Stores max_dim, the clamped quality and active, in that order; answers the
// "host-log" line, which shows the values as received.
std::string apply_stream_params(const msg::SetStreamParams& params, StreamParams& slots);

// Stores max_dim as the local size cap; answers the "host-log" line.
std::string apply_quality_preset(const msg::QualityPreset& preset, StreamParams& slots);

}  // namespace pellox
