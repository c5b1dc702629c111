/*
 * Swaps red and blue and sets alpha to 255, row by row. With SSE2 a row goes through in blocks of
 * four pixels and the scalar loop finishes the rest; without it the scalar loop does the whole
 * row. Both paths must give the same bytes.
 */
#include "platform/pixel_convert.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pellox {
namespace {

// On a little-endian machine the bytes 10 20 30 00 (hex; B, G, R, X) load as 0x00302010 and become
// 0xFF102030, which is stored as 30 20 10 FF.
std::uint32_t swap_red_blue(std::uint32_t pixel) {
  return ((pixel >> 16) & 0xFFu) | (pixel & 0x0000FF00u) | ((pixel & 0xFFu) << 16) | 0xFF000000u;
}

void convert_row(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width) {
  std::uint32_t i = 0;
#if defined(__SSE2__)
  // Four pixels at a time; SSE2 is part of every x86-64.
  const __m128i green = _mm_set1_epi32(0x0000FF00);
  const __m128i low_byte = _mm_set1_epi32(0xFF);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  // A width of 10 takes two blocks and leaves i at 8 for the scalar loop. The unaligned load and
  // store let rows start at any address.
  for (; i + 4 <= width; i += 4) {
    const __m128i pixels =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + std::size_t{i} * 4));
    const __m128i red = _mm_and_si128(_mm_srli_epi32(pixels, 16), low_byte);
    const __m128i blue = _mm_slli_epi32(_mm_and_si128(pixels, low_byte), 16);
    const __m128i kept = _mm_or_si128(_mm_and_si128(pixels, green), alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + std::size_t{i} * 4),
                     _mm_or_si128(_mm_or_si128(red, blue), kept));
  }
#endif
  for (; i < width; ++i) {
    std::uint32_t pixel;
    std::memcpy(&pixel, in + std::size_t{i} * 4, 4);
    pixel = swap_red_blue(pixel);
    std::memcpy(out + std::size_t{i} * 4, &pixel, 4);
  }
}

}  // namespace

void bgrx_to_rgba(const std::uint8_t* source, std::size_t source_stride, std::uint32_t width,
                  std::uint32_t height, std::uint8_t* rgba) {
  const std::size_t row_bytes = std::size_t{width} * 4;
  for (std::uint32_t row = 0; row < height; ++row) {
    convert_row(source + row * source_stride, rgba + row * row_bytes, width);
  }
}

}  // namespace pellox
