#include "engine/session/region_encoder.h"

#include "engine/session/size_cap.h"

namespace pellox {

std::expected<std::span<const std::uint8_t>, std::string> RegionEncoder::encode(
    const ImageView& region, float scale, int quality) {
  if (!(scale < kNoScaleAbove)) return jpeg_.encode(region, quality);
  auto resized = resampler_.resize(region, scaled_length(region.width, scale),
                                   scaled_length(region.height, scale));
  if (!resized) return std::unexpected(resized.error());
  return jpeg_.encode(*resized, quality);
}

}  // namespace pellox
