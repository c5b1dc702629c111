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

std::expected<unsigned long, std::string> JpegEncoder::prepare(const ImageView& image,
                                                               int quality) {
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
  const unsigned long bound =
      tjBufSize(static_cast<int>(image.width), static_cast<int>(image.height), kSubsampling);
  if (bound == static_cast<unsigned long>(-1)) return std::unexpected(turbojpeg_error(nullptr));
  return bound;
}

std::expected<std::size_t, std::string> JpegEncoder::compress(const ImageView& image, int quality,
                                                              std::span<std::uint8_t> out) {
  unsigned char* at = out.data();
  unsigned long size = out.size();
  // No reallocation: TurboJPEG writes within the bound it gave, into the caller's buffer.
  if (tjCompress2(handle_.get(), image.data, static_cast<int>(image.width),
                  static_cast<int>(image.pitch), static_cast<int>(image.height), TJPF_BGRX, &at,
                  &size, kSubsampling, quality, TJFLAG_NOREALLOC) != 0) {
    return std::unexpected(turbojpeg_error(handle_.get()));
  }
  return size;
}

std::expected<std::span<const std::uint8_t>, std::string> JpegEncoder::encode(
    const ImageView& image, int quality) {
  auto bound = prepare(image, quality);
  if (!bound) return std::unexpected(bound.error());
  if (*bound > capacity_) {
    // Uninitialised: TurboJPEG writes before anything reads.
    buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(*bound);
    capacity_ = *bound;
  }
  auto size = compress(image, quality, {buffer_.get(), capacity_});
  if (!size) return std::unexpected(size.error());
  return std::span<const std::uint8_t>(buffer_.get(), *size);
}

std::expected<std::size_t, std::string> JpegEncoder::encode_into(
    const ImageView& image, int quality,
    const std::function<std::span<std::uint8_t>(std::size_t)>& room) {
  auto bound = prepare(image, quality);
  if (!bound) return std::unexpected(bound.error());
  const std::span<std::uint8_t> out = room(*bound);
  if (out.size() < *bound) return std::unexpected("no room for the JPEG");
  return compress(image, quality, out);
}

}  // namespace pellox
