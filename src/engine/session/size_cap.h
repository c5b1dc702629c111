#pragma once

#include <cstdint>

#include "engine/core/stream_params.h"

namespace pellox {

// The longest side a frame may travel with, 0 for no cap: the viewer's own
// cap while it asked for a fixed stream, else the quality preset's (1920 when
// none was chosen).
std::uint32_t size_cap(const StreamParams& params);

// The factor (at most 1) that brings the longer side of a width x height frame
// down to `cap`; 1 without a cap. Taken from the whole frame even for a crop,
// so that every region of a frame lands on the same canvas.
float frame_scale(std::uint32_t width, std::uint32_t height, std::uint32_t cap);

// Factors this close to 1 are sent unscaled.
inline constexpr float kNoScaleAbove = 0.999f;

}  // namespace pellox
