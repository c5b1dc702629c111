#include "engine/capture/jpeg_encoder.h"

#include <turbojpeg.h>

#include <climits>

namespace pellox {
namespace {

// 4:2:0. Desktop text and edges are mostly dark on light or light on dark, which the luma plane
// carries at full resolution; halving the chroma planes both ways only softens coloured text a
// little. On desktop-like 1080p content it encodes in about two thirds of the time of 4:4:4 and
// 12-20 % smaller, and the key-frame budget (capture through JPEG in 12 ms) has no room for
// 4:4:4 at the upper qualities.
constexpr int kSubsampling = TJSAMP_420;

std::string turbojpeg_error(void* handle) {
  return std::string("JPEG encoding failed: ") + tjGetErrorStr2(handle);
}

}  // namespace

void JpegEncoder::HandleCloser::operator()(void* handle) const { tjDestroy(handle); }

JpegEncoder::JpegEncoder() = default;
JpegEncoder::~JpegEncoder() = default;
JpegEncoder::JpegEncoder(JpegEncoder&&) noexcept = default;
JpegEncoder& JpegEncoder::operator=(JpegEncoder&&) noexcept = default;

std::expected<std::span<const std::uint8_t>, std::string> JpegEncoder::encode(
    const ImageView& image, int quality) {
  if (image.empty()) return std::unexpected("cannot encode an empty image");
  if (quality < 1 || quality > 100) {
    return std::unexpected("JPEG quality " + std::to_string(quality) + " is outside 1..100");
  }
  if (image.width > INT_MAX / ImageView::kBytesPerPixel || image.height > INT_MAX ||
      image.pitch > INT_MAX) {
    return std::unexpected("cannot encode an image of " + std::to_string(image.width) + "x" +
                           std::to_string(image.height));
  }
  if (!handle_) {
    handle_.reset(tjInitCompress());
    if (!handle_) return std::unexpected(turbojpeg_error(nullptr));
  }
  const int width = static_cast<int>(image.width);
  const int height = static_cast<int>(image.height);
  const unsigned long bound = tjBufSize(width, height, kSubsampling);
  if (bound == static_cast<unsigned long>(-1)) return std::unexpected(turbojpeg_error(nullptr));
  if (bound > capacity_) {
    // Uninitialised: TurboJPEG writes before anything reads.
    buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(bound);
    capacity_ = bound;
  }
  unsigned char* out = buffer_.get();
  unsigned long size = capacity_;
  if (tjCompress2(handle_.get(), image.data, width, static_cast<int>(image.pitch), height,
                  TJPF_BGRX, &out, &size, kSubsampling, quality, TJFLAG_NOREALLOC) != 0) {
    return std::unexpected(turbojpeg_error(handle_.get()));
  }
  return std::span<const std::uint8_t>(buffer_.get(), size);
}

}  // namespace pellox
