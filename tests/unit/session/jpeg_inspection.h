#pragma once

// Reading back what the capture loop encoded: the decoded pixels of a JPEG
// and the quality it was encoded at (found by matching its quantisation
// tables against our encoder's at every quality).

#include <turbojpeg.h>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "engine/capture/jpeg_encoder.h"

namespace pellox::test {

struct DecodedJpeg {
  int width = 0;
  int height = 0;
  // In the capture's order: blue, green, red, then 255.
  std::vector<std::uint8_t> bgra;
};

inline std::optional<DecodedJpeg> decode_jpeg(std::span<const std::uint8_t> jpeg) {
  tjhandle handle = tjInitDecompress();
  if (handle == nullptr) return std::nullopt;
  DecodedJpeg out;
  int subsampling = 0;
  int colourspace = 0;
  auto* data = const_cast<unsigned char*>(jpeg.data());
  bool ok = tjDecompressHeader3(handle, data, jpeg.size(), &out.width, &out.height, &subsampling,
                                &colourspace) == 0;
  if (ok) {
    out.bgra.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    ok = tjDecompress2(handle, data, jpeg.size(), out.bgra.data(), out.width, 0, out.height,
                       TJPF_BGRA, 0) == 0;
  }
  tjDestroy(handle);
  if (!ok) return std::nullopt;
  return out;
}

// The bytes of every DQT segment, in order.
inline std::vector<std::uint8_t> quantisation_tables(std::span<const std::uint8_t> jpeg) {
  std::vector<std::uint8_t> tables;
  std::size_t i = 2;  // after SOI
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
    const std::uint8_t marker = jpeg[i + 1];
    const std::size_t length = (std::size_t{jpeg[i + 2]} << 8) | jpeg[i + 3];
    if (marker == 0xDA || i + 2 + length > jpeg.size()) break;  // start of scan
    if (marker == 0xDB)
      tables.insert(tables.end(), jpeg.begin() + i + 4, jpeg.begin() + i + 2 + length);
    i += 2 + length;
  }
  return tables;
}

// The quality (1..100) whose tables this JPEG carries, 0 when none matches.
inline int jpeg_quality_of(std::span<const std::uint8_t> jpeg) {
  static const std::map<std::vector<std::uint8_t>, int> by_tables = [] {
    std::map<std::vector<std::uint8_t>, int> tables;
    JpegEncoder encoder;
    const std::vector<std::uint8_t> pixels(16 * 16 * 4, 128);
    for (int quality = 1; quality <= 100; ++quality) {
      auto encoded = encoder.encode(ImageView{pixels.data(), 16, 16, 64}, quality);
      if (encoded) tables.emplace(quantisation_tables(*encoded), quality);
    }
    return tables;
  }();
  const auto found = by_tables.find(quantisation_tables(jpeg));
  return found == by_tables.end() ? 0 : found->second;
}

}  // namespace pellox::test
