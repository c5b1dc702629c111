// How a large changed region travels on a slow link: as several bands (full
// rows of the region, top to bottom), each its own picture with its own crop,
// so that no single message holds the link for long and a Pong or a clipboard
// message can pass between them. All bands come from one capture and each is
// encoded once for every viewer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/capture/rect.h"

namespace pellox {

// Band heights are multiples of this (a JPEG block row at 4:2:0 sampling),
// except the last band's.
inline constexpr std::uint32_t kPictureBandRows = 16;

// Guesses a region's encoded size from the bytes per pixel of the pictures
// encoded last (the screen's content and the quality change slowly).
class PictureSizeGuess {
 public:
  // A picture of `region` (full-resolution pixels) came out at `bytes`.
  void record(Rect region, std::size_t bytes);
  // None before any picture was recorded.
  std::optional<std::size_t> guess(Rect region) const;

 private:
  std::optional<double> bytes_per_pixel_;
};

// The bands `region` is sent as when it is guessed at `guessed` bytes and one
// message should carry at most about `bound`: the region itself when it fits
// (or there is no bound), else the fewest bands of whole block rows that
// bring each under the bound where the region's height allows. Written into
// `bands` (whose room is kept from picture to picture).
void picture_bands(Rect region, std::optional<std::size_t> guessed,
                   std::optional<std::size_t> bound, std::vector<Rect>& bands);

}  // namespace pellox
