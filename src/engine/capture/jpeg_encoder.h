#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "engine/capture/image_view.h"

namespace pellox {

// Baseline JPEG of the red, green and blue channels of a BGRX view (the fourth byte is ignored),
// through TurboJPEG. One encoder per thread: it keeps one compressor handle and one output buffer,
// grown to the largest image seen so far, for its whole life.
class JpegEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder();
  JpegEncoder(JpegEncoder&&) noexcept;
  JpegEncoder& operator=(JpegEncoder&&) noexcept;
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // Encodes `image` at `quality` (1..100). The answer views the encoder's buffer and stays valid
  // until the next call.
  std::expected<std::span<const std::uint8_t>, std::string> encode(const ImageView& image,
                                                                   int quality);

 private:
  struct HandleCloser {
    void operator()(void* handle) const;
  };
  std::unique_ptr<void, HandleCloser> handle_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t capacity_ = 0;
};

}  // namespace pellox
