// Clipboard images: PNG files in, RGBA pixels out, and back, with the size limits applied
// before anything large is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "engine/clipboard/clipboard_limits.h"

namespace pellox {

// 8 bits per channel, rows top to bottom, no padding.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  bool operator==(const RgbaImage&) const = default;
};

// Fails for a file of more than `max_png_bytes` or a picture of more than
// kMaxClipboardImagePixels, before any pixel is decoded.
std::expected<RgbaImage, std::string> decode_clipboard_png(
    std::span<const std::uint8_t> png, std::size_t max_png_bytes = kMaxClipboardPngBytes);
// libpng's default settings; fails when the file would exceed kMaxClipboardPngBytes.
std::expected<std::vector<std::uint8_t>, std::string> encode_clipboard_png(const RgbaImage& image);

}  // namespace pellox
