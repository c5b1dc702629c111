/*
 * Predicts the encoded size of a region from a running average of bytes per pixel, and cuts a
 * region whose prediction exceeds the message bound into horizontal bands. Guesses depend on
 * earlier calls to record().
 */
#include "engine/session/picture_parts.h"

#include <algorithm>
#include <cmath>

namespace pellox {
namespace {

// A guess weighs the newest picture this much against those before it.
constexpr double kNewestPictureWeight = 0.5;

double area(Rect region) {
  return static_cast<double>(region.width) * static_cast<double>(region.height);
}

}  // namespace

void PictureSizeGuess::record(Rect region, std::size_t bytes) {
  // An empty region has no ratio and would divide by zero.
  if (area(region) == 0) return;
  const double ratio = static_cast<double>(bytes) / area(region);
  // The first ratio is taken as it is. After 0.2, a picture at 0.4 moves the average to 0.3, which
  // guesses 30000 bytes for 100000 pixels.
  bytes_per_pixel_ = bytes_per_pixel_ ? kNewestPictureWeight * ratio +
                                            (1 - kNewestPictureWeight) * *bytes_per_pixel_
                                      : ratio;
}

std::optional<std::size_t> PictureSizeGuess::guess(Rect region) const {
  if (!bytes_per_pixel_) return std::nullopt;
  return static_cast<std::size_t>(std::llround(*bytes_per_pixel_ * area(region)));
}

void picture_bands(Rect region, std::optional<std::size_t> guessed,
                   std::optional<std::size_t> bound, std::vector<Rect>& bands) {
  bands.clear();
  if (!guessed || !bound || *bound == 0 || *guessed <= *bound) {
    bands.push_back(region);
    return;
  }
  // For 1080 rows guessed at 250000 bytes with a bound of 100000, there are 68 block rows and 3
  // bands of 23 blocks: 368, 368 and 344 rows.
  const std::uint32_t block_rows = (region.height + kPictureBandRows - 1) / kPictureBandRows;
  const std::size_t wanted = (*guessed + *bound - 1) / *bound;
  const std::size_t count = std::max<std::size_t>(1, std::min<std::size_t>(wanted, block_rows));
  const std::uint32_t rows =
      static_cast<std::uint32_t>((block_rows + count - 1) / count) * kPictureBandRows;
  for (std::uint32_t top = 0; top < region.height; top += rows) {
    bands.push_back({region.x, region.y + static_cast<std::int32_t>(top), region.width,
                     std::min(rows, region.height - top)});
  }
}

}  // namespace pellox
