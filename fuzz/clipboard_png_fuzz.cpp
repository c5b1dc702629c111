// Feeds arbitrary bytes to the decoder of received clipboard images. What it
// accepts is a whole RGBA picture within the pixel cap, and a small one must
// survive encoding and decoding again unchanged.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/clipboard/clipboard_png.h"

namespace {

// Re-encoding costs more than decoding; larger pictures are only decoded.
constexpr std::uint64_t kRoundTripPixels = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto image = pellox::decode_clipboard_png(std::span<const std::uint8_t>(data, size));
  if (!image) {
    if (image.error().empty()) std::abort();
    return 0;
  }
  const std::uint64_t pixels = std::uint64_t{image->width} * image->height;
  if (pixels == 0 || pixels > pellox::kMaxClipboardImagePixels ||
      image->pixels.size() != pixels * 4) {
    std::abort();
  }
  if (pixels > kRoundTripPixels) return 0;
  const auto png = pellox::encode_clipboard_png(*image);
  if (!png) std::abort();
  const auto again = pellox::decode_clipboard_png(*png);
  if (!again || *again != *image) std::abort();
  return 0;
}
