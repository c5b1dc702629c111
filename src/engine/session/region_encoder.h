#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "engine/capture/image_view.h"
#include "engine/capture/jpeg_encoder.h"
#include "engine/capture/resample.h"

namespace pellox {

// Shrinks a region by its frame's factor and JPEG-encodes it. One per capture
// thread: the resampler and encoder keep their buffers from frame to frame.
class RegionEncoder {
 public:
  // `region` views the frame's pixels; `scale` is the frame's factor
  // (frame_scale). The answer views the encoder's buffer until the next call.
  std::expected<std::span<const std::uint8_t>, std::string> encode(const ImageView& region,
                                                                   float scale, int quality);

 private:
  Resampler resampler_;
  JpegEncoder jpeg_;
};

}  // namespace pellox
