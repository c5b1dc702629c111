#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "engine/capture/image_view.h"

namespace pellox {

// max(1, round(length × scale)), halves rounded away from zero, saturated to u32: the size a
// side of a region takes when the frame is scaled by `scale`.
std::uint32_t scaled_length(std::uint32_t length, float scale);

// Separable triangle-filter (linear) resize of 4-channel images in 8-bit fixed point, each channel
// on its own and without colour-space conversion, pixels outside the image repeating the edge. It
// gives what stb_image_resize's STBIR_FILTER_TRIANGLE with STBIR_EDGE_CLAMP gives in linear
// colour space, to within ±2 per channel, several times faster.
//
// One resampler per thread. The filter weights are kept for the few (source, destination) length
// pairs used most recently (a whole frame's two axes and the crops between key frames) and every
// buffer keeps its capacity, so a steady stream of frames allocates nothing.
class Resampler {
 public:
  // kBest uses AVX2 where the processor has it; kSse2 keeps to the x86-64 baseline. Both give
  // the same bytes.
  enum class ResampleKernel { Best, Sse2 };

  explicit Resampler(ResampleKernel kernel = ResampleKernel::Best);

  // Resizes `source` to width × height. The answer views the resampler's own buffer, rows packed
  // (pitch width × 4), and stays valid until the next call.
  std::expected<ImageView, std::string> resize(const ImageView& source, std::uint32_t width,
                                               std::uint32_t height);

 private:
  // For each destination index: the first source index read and the number of taps (even, the
  // last one zero-weighted when the filter has an odd count), with their Q14 weights at
  // `weight_offset` in `weights`.
  struct Tap {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    std::uint32_t weight_offset = 0;
  };
  struct AxisPlan {
    std::uint32_t source_length = 0;
    std::uint32_t destination_length = 0;  // 0: slot unused
    std::uint32_t max_taps = 0;
    std::uint64_t last_use = 0;
    std::vector<Tap> taps;
    std::vector<std::int16_t> weights;
  };
  static constexpr std::size_t kCachedPlans = 8;

  // Both sides halved (the most common shrink: 4K under the 1920 cap, its tiles) with the
  // AVX2 kernel.
  ImageView halve(const ImageView& source);
  const AxisPlan& plan_for(std::uint32_t source_length, std::uint32_t destination_length);
  void build_plan(AxisPlan& plan, std::uint32_t source_length, std::uint32_t destination_length);
  static void blend_columns_sse2(const AxisPlan& plan, const std::int16_t* row, std::uint8_t* out);
  static void blend_columns_avx2(const AxisPlan& plan, const std::int16_t* row, std::uint8_t* out);

  bool avx2_;
  std::array<AxisPlan, kCachedPlans> plans_;
  std::uint64_t use_clock_ = 0;
  std::vector<double> filter_scratch_;
  std::vector<const std::uint8_t*> row_scratch_;
  // One source-width row after the vertical pass, in Q7, plus one zero pixel that the padded
  // last tap of a row may read.
  std::vector<std::int16_t> column_pass_;
  std::vector<std::uint8_t> output_;
};

}  // namespace pellox
