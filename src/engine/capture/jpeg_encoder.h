#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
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
  // Encodes `image` at `quality` straight into the buffer that `room` answers
  // when asked for the most bytes the JPEG may take; answers the JPEG's size.
  std::expected<std::size_t, std::string> encode_into(
      const ImageView& image, int quality,
      const std::function<std::span<std::uint8_t>(std::size_t)>& room);

 private:
  struct HandleCloser {
    void operator()(void* handle) const;
  };
  // The checks and the compressor handle both encodes need; the JPEG's bound.
  std::expected<unsigned long, std::string> prepare(const ImageView& image, int quality);
  std::expected<std::size_t, std::string> compress(const ImageView& image, int quality,
                                                   std::span<std::uint8_t> out);

  std::unique_ptr<void, HandleCloser> handle_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t capacity_ = 0;
};

}  // namespace pellox
