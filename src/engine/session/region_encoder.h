#pragma once

#include <cstdint>
#include <expected>
#include <functional>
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
  // (frame_scale). The JPEG is written straight into the buffer `room`
  // answers (JpegEncoder::encode_into); the answer is its size.
  std::expected<std::size_t, std::string> encode(
      const ImageView& region, float scale, int quality,
      const std::function<std::span<std::uint8_t>(std::size_t)>& room);

 private:
  // The region, shrunk when `scale` asks for it.
  std::expected<ImageView, std::string> scaled(const ImageView& region, float scale);

  Resampler resampler_;
  JpegEncoder jpeg_;
};

}  // namespace pellox
