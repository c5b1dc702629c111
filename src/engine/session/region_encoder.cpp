/*
 * Shrinks a region when its frame's factor asks for it, then encodes the result as JPEG into the
 * caller's buffer. An error from resizing is returned before any buffer is requested.
 */
#include "engine/session/region_encoder.h"

#include "engine/session/size_cap.h"

namespace pellox {

std::expected<ImageView, std::string> RegionEncoder::scaled(const ImageView& region, float scale) {
  // Near full size the view passes through, sparing a resampling that would barely change it.
  if (!(scale < kNoScaleAbove)) return region;
  return resampler_.resize(region, scaled_length(region.width, scale),
                           scaled_length(region.height, scale));
}

std::expected<std::size_t, std::string> RegionEncoder::encode(
    const ImageView& region, float scale, int quality,
    const std::function<std::span<std::uint8_t>(std::size_t)>& room) {
  auto image = scaled(region, scale);
  if (!image) return std::unexpected(image.error());
  return jpeg_.encode_into(*image, quality, room);
}

}  // namespace pellox
