#include "engine/capture/resample.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace pellox {
namespace {

// Weights are Q14 so that a weight times a Q7 intermediate sample stays inside 32 bits even at
// full weight (16384 × 255·128 < 2³¹); the intermediate keeps 7 bits below the 8-bit sample so
// the two passes round only once each.
constexpr int kWeightBits = 14;
constexpr int kIntermediateBits = 7;
constexpr int kWeightOne = 1 << kWeightBits;

std::int32_t weight_pair(const std::int16_t* w) {
  return static_cast<std::int32_t>(
      static_cast<std::uint16_t>(w[0]) |
      (static_cast<std::uint32_t>(static_cast<std::uint16_t>(w[1])) << 16));
}

// Vertical pass: samples [i, bytes) of one row, the weighted sum of `count` (even) source rows,
// written in Q7.
void blend_rows_sse2(const std::uint8_t* const* rows, const std::int16_t* weights,
                     std::uint32_t count, std::size_t i, std::size_t bytes, std::int16_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi32(1 << (kWeightBits - kIntermediateBits - 1));
  for (; i + 16 <= bytes; i += 16) {
    __m128i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
    for (std::uint32_t t = 0; t < count; t += 2) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t + 1] + i));
      const __m128i w = _mm_set1_epi32(weight_pair(weights + t));
      const __m128i lo = _mm_unpacklo_epi8(a, b);
      const __m128i hi = _mm_unpackhi_epi8(a, b);
      acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), w));
      acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), w));
      acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), w));
      acc3 = _mm_add_epi32(acc3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), w));
    }
    const int shift = kWeightBits - kIntermediateBits;
    acc0 = _mm_srai_epi32(_mm_add_epi32(acc0, round), shift);
    acc1 = _mm_srai_epi32(_mm_add_epi32(acc1, round), shift);
    acc2 = _mm_srai_epi32(_mm_add_epi32(acc2, round), shift);
    acc3 = _mm_srai_epi32(_mm_add_epi32(acc3, round), shift);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(acc0, acc1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_packs_epi32(acc2, acc3));
  }
  for (; i < bytes; ++i) {
    std::int32_t acc = 0;
    for (std::uint32_t t = 0; t < count; ++t) acc += std::int32_t{weights[t]} * rows[t][i];
    out[i] = static_cast<std::int16_t>((acc + (1 << (kWeightBits - kIntermediateBits - 1))) >>
                                       (kWeightBits - kIntermediateBits));
  }
}

// The same, 32 samples at a time. Unpacking and packing work within each 128-bit half, so each
// half holds the same samples as the SSE2 loop would and the halves are put back in order at the
// store.
__attribute__((target("avx2"))) void blend_rows_avx2(const std::uint8_t* const* rows,
                                                     const std::int16_t* weights,
                                                     std::uint32_t count, std::size_t bytes,
                                                     std::int16_t* out) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i round = _mm256_set1_epi32(1 << (kWeightBits - kIntermediateBits - 1));
  std::size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    __m256i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
    for (std::uint32_t t = 0; t < count; t += 2) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t + 1] + i));
      const __m256i w = _mm256_set1_epi32(weight_pair(weights + t));
      const __m256i lo = _mm256_unpacklo_epi8(a, b);
      const __m256i hi = _mm256_unpackhi_epi8(a, b);
      acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), w));
      acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), w));
      acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), w));
      acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), w));
    }
    const int shift = kWeightBits - kIntermediateBits;
    acc0 = _mm256_srai_epi32(_mm256_add_epi32(acc0, round), shift);
    acc1 = _mm256_srai_epi32(_mm256_add_epi32(acc1, round), shift);
    acc2 = _mm256_srai_epi32(_mm256_add_epi32(acc2, round), shift);
    acc3 = _mm256_srai_epi32(_mm256_add_epi32(acc3, round), shift);
    // Halves: low = samples 0-7 | 16-23, high = 8-15 | 24-31.
    const __m256i low = _mm256_packs_epi32(acc0, acc1);
    const __m256i high = _mm256_packs_epi32(acc2, acc3);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16),
                        _mm256_permute2x128_si256(low, high, 0x31));
  }
  blend_rows_sse2(rows, weights, count, i, bytes, out);
}

// Halving both axes, the triangle weighs the source pixels around each destination pixel
// 1/8, 3/8, 3/8, 1/8 along each axis, the outer ones folded onto the edge. In the general passes'
// fixed point these weights are exact (2048, 6144, 6144, 2048 in Q14) and neither pass rounds
// anything away: a destination sample is exactly (Σ (1 3 3 1) ⊗ (1 3 3 1) · samples + 32) >> 6.
// This computes that sum directly in 16 bits (at most 64 × 255), so it gives the same bytes.
//
// The weighted sum of four rows (at most 8 × 255) of each pixel, split into its even and odd
// pixels. `even` and `odd` hold 4 samples per pixel. Interleaving the bytes of two rows lets one
// multiply-add widen them and weigh them (a + 3b, 3c + d) at once. The two rows the next call
// reads first, `next0` and `next1`, are fetched meanwhile: without that the pass waits on memory.
__attribute__((target("avx2"))) void halve_rows_avx2(const std::uint8_t* r0, const std::uint8_t* r1,
                                                     const std::uint8_t* r2, const std::uint8_t* r3,
                                                     const std::uint8_t* next0,
                                                     const std::uint8_t* next1,
                                                     std::uint32_t pixels, std::int16_t* even,
                                                     std::int16_t* odd) {
  const __m256i one_three = _mm256_set1_epi16(0x0301);  // bytes 1, 3
  const __m256i three_one = _mm256_set1_epi16(0x0103);  // bytes 3, 1
  std::uint32_t p = 0;
  for (; p + 8 <= pixels; p += 8) {
    const std::size_t at = std::size_t{p} * 4;
    _mm_prefetch(reinterpret_cast<const char*>(next0 + at), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(next1 + at), _MM_HINT_T0);
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + at));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r2 + at));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r3 + at));
    // Pixels 0 1 | 4 5 and 2 3 | 6 7.
    const __m256i low =
        _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), one_three),
                         _mm256_maddubs_epi16(_mm256_unpacklo_epi8(c, d), three_one));
    const __m256i high =
        _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), one_three),
                         _mm256_maddubs_epi16(_mm256_unpackhi_epi8(c, d), three_one));
    // 0 2 | 4 6 and 1 3 | 5 7: in order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(even + at / 2),
                        _mm256_unpacklo_epi64(low, high));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(odd + at / 2), _mm256_unpackhi_epi64(low, high));
  }
  for (; p < pixels; ++p) {
    std::int16_t* target = (p % 2 == 0 ? even : odd) + std::size_t{p / 2} * 4;
    for (std::size_t c = 0; c < 4; ++c) {
      const std::size_t i = std::size_t{p} * 4 + c;
      target[c] = static_cast<std::int16_t>(r0[i] + 3 * (r1[i] + r2[i]) + r3[i]);
    }
  }
}

// Horizontal: destination pixel o from the vertical sums of source pixels 2o - 1 … 2o + 2, that
// is odd[o - 1], even[o], odd[o], even[o + 1]; `odd` starts one pixel early and both end one
// pixel late, those pixels holding the edge. Four destination pixels from sample `at`.
__attribute__((target("avx2"))) inline __m256i halve_blend_avx2(const std::int16_t* even,
                                                                const std::int16_t* odd_before,
                                                                std::size_t at) {
  const auto* e = reinterpret_cast<const __m256i*>(even + at);
  const auto* e_next = reinterpret_cast<const __m256i*>(even + at + 4);
  const auto* o_before = reinterpret_cast<const __m256i*>(odd_before + at);
  const auto* o = reinterpret_cast<const __m256i*>(odd_before + at + 4);
  const __m256i inner = _mm256_add_epi16(_mm256_loadu_si256(e), _mm256_loadu_si256(o));
  const __m256i outer = _mm256_add_epi16(_mm256_loadu_si256(o_before), _mm256_loadu_si256(e_next));
  const __m256i total = _mm256_add_epi16(_mm256_add_epi16(outer, _mm256_set1_epi16(32)),
                                         _mm256_add_epi16(inner, _mm256_slli_epi16(inner, 1)));
  return _mm256_srli_epi16(total, 6);
}

__attribute__((target("avx2"))) void halve_columns_avx2(const std::int16_t* even,
                                                        const std::int16_t* odd_before,
                                                        std::uint32_t pixels, std::uint8_t* out) {
  std::uint32_t o = 0;
  for (; o + 8 <= pixels; o += 8) {
    const std::size_t at = std::size_t{o} * 4;
    // Pixels 0 1 4 5 | 2 3 6 7, then in order.
    const __m256i bytes = _mm256_packus_epi16(halve_blend_avx2(even, odd_before, at),
                                              halve_blend_avx2(even, odd_before, at + 16));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at),
                        _mm256_permute4x64_epi64(bytes, 0xD8));
  }
  for (; o < pixels; ++o) {
    for (std::size_t c = 0; c < 4; ++c) {
      const std::size_t i = std::size_t{o} * 4 + c;
      const int total = odd_before[i] + 3 * (even[i] + odd_before[i + 4]) + even[i + 4];
      out[i] = static_cast<std::uint8_t>((total + 32) >> 6);
    }
  }
}

}  // namespace

std::uint32_t scaled_length(std::uint32_t length, float scale) {
  const float scaled = std::round(static_cast<float>(length) * scale);
  if (!(scaled >= 1.0f)) return 1;  // also NaN
  if (scaled >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(scaled);
}

Resampler::Resampler(ResampleKernel kernel)
    : avx2_(kernel == ResampleKernel::Best && __builtin_cpu_supports("avx2")) {}

const Resampler::AxisPlan& Resampler::plan_for(std::uint32_t source_length,
                                               std::uint32_t destination_length) {
  AxisPlan* oldest = &plans_[0];
  for (AxisPlan& plan : plans_) {
    if (plan.source_length == source_length && plan.destination_length == destination_length) {
      plan.last_use = ++use_clock_;
      return plan;
    }
    if (plan.last_use < oldest->last_use) oldest = &plan;
  }
  build_plan(*oldest, source_length, destination_length);
  oldest->last_use = ++use_clock_;
  return *oldest;
}

void Resampler::build_plan(AxisPlan& plan, std::uint32_t source_length,
                           std::uint32_t destination_length) {
  plan.source_length = source_length;
  plan.destination_length = destination_length;
  plan.max_taps = 0;
  plan.taps.clear();
  plan.weights.clear();

  // Destination pixel o is centred on source position c = (o + ½) / scale. When shrinking, the
  // triangle is widened to the destination's pixel size (1 / scale source pixels each side); when
  // growing it spans one source pixel each side. Taps outside the image fold onto the edge pixel.
  const double scale = static_cast<double>(destination_length) / source_length;
  const double narrowing = std::min(scale, 1.0);
  const double radius = 1.0 / narrowing;
  const std::int64_t last_index = std::int64_t{source_length} - 1;
  for (std::uint32_t o = 0; o < destination_length; ++o) {
    const double centre = (o + 0.5) / scale;
    const auto lo = static_cast<std::int64_t>(std::floor(centre - radius - 0.5));
    const auto hi = static_cast<std::int64_t>(std::ceil(centre + radius - 0.5));
    const std::int64_t first = std::clamp<std::int64_t>(lo, 0, last_index);
    const std::int64_t last = std::clamp<std::int64_t>(hi, 0, last_index);
    filter_scratch_.assign(static_cast<std::size_t>(last - first + 1), 0.0);
    double total = 0.0;
    for (std::int64_t n = lo; n <= hi; ++n) {
      const double w = 1.0 - narrowing * std::fabs(static_cast<double>(n) + 0.5 - centre);
      if (w <= 0.0) continue;
      filter_scratch_[static_cast<std::size_t>(std::clamp(n, first, last) - first)] += w;
      total += w;
    }
    std::size_t begin = 0;
    std::size_t end = filter_scratch_.size();
    while (filter_scratch_[begin] == 0.0) ++begin;
    while (filter_scratch_[end - 1] == 0.0) --end;

    // Each weight is the step between rounded running totals, so the weights of a pixel are never
    // negative and add up to exactly one: flat areas stay exactly flat.
    const auto offset = static_cast<std::uint32_t>(plan.weights.size());
    double running = 0.0;
    long previous = 0;
    for (std::size_t i = begin; i < end; ++i) {
      running += filter_scratch_[i];
      const long rounded = i + 1 == end ? kWeightOne : std::lround(running / total * kWeightOne);
      plan.weights.push_back(static_cast<std::int16_t>(rounded - previous));
      previous = rounded;
    }
    auto count = static_cast<std::uint32_t>(end - begin);
    if (count % 2 != 0) {
      plan.weights.push_back(0);
      ++count;
    }
    plan.taps.push_back(
        Tap{static_cast<std::uint32_t>(first + static_cast<std::int64_t>(begin)), count, offset});
    plan.max_taps = std::max(plan.max_taps, count);
  }
}

void Resampler::blend_columns_sse2(const AxisPlan& plan, const std::int16_t* row,
                                   std::uint8_t* out) {
  const __m128i round = _mm_set1_epi32(1 << (kWeightBits + kIntermediateBits - 1));
  for (const Tap& tap : plan.taps) {
    const std::int16_t* pixels = row + std::size_t{tap.first} * ImageView::kBytesPerPixel;
    const std::int16_t* weights = plan.weights.data() + tap.weight_offset;
    __m128i acc = _mm_setzero_si128();
    for (std::uint32_t t = 0; t < tap.count; t += 2) {
      // Two pixels r0 g0 b0 a0 r1 g1 b1 a1, regrouped as r0 r1 g0 g1 ... for one multiply-add.
      const __m128i two = _mm_loadu_si128(
          reinterpret_cast<const __m128i*>(pixels + std::size_t{t} * ImageView::kBytesPerPixel));
      const __m128i pairs = _mm_unpacklo_epi16(two, _mm_srli_si128(two, 8));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(pairs, _mm_set1_epi32(weight_pair(weights + t))));
    }
    acc = _mm_srai_epi32(_mm_add_epi32(acc, round), kWeightBits + kIntermediateBits);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(acc, acc), acc);
    const auto pixel = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
    std::memcpy(out, &pixel, sizeof pixel);
    out += ImageView::kBytesPerPixel;
  }
}

// The same, four taps per step: each 128-bit half regroups and weighs two of them.
__attribute__((target("avx2"))) void Resampler::blend_columns_avx2(const AxisPlan& plan,
                                                                   const std::int16_t* row,
                                                                   std::uint8_t* out) {
  const __m128i round = _mm_set1_epi32(1 << (kWeightBits + kIntermediateBits - 1));
  const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  for (const Tap& tap : plan.taps) {
    const std::int16_t* pixels = row + std::size_t{tap.first} * ImageView::kBytesPerPixel;
    const std::int16_t* weights = plan.weights.data() + tap.weight_offset;
    __m256i wide = _mm256_setzero_si256();
    std::uint32_t t = 0;
    for (; t + 4 <= tap.count; t += 4) {
      const __m256i four = _mm256_loadu_si256(
          reinterpret_cast<const __m256i*>(pixels + std::size_t{t} * ImageView::kBytesPerPixel));
      const __m256i pairs = _mm256_unpacklo_epi16(four, _mm256_srli_si256(four, 8));
      // Weights w0 w1 | w2 w3 spread over the low and the high half.
      const __m256i w = _mm256_permutevar8x32_epi32(
          _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights + t))),
          spread);
      wide = _mm256_add_epi32(wide, _mm256_madd_epi16(pairs, w));
    }
    __m128i acc = _mm_add_epi32(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
    if (t < tap.count) {
      const __m128i two = _mm_loadu_si128(
          reinterpret_cast<const __m128i*>(pixels + std::size_t{t} * ImageView::kBytesPerPixel));
      const __m128i pairs = _mm_unpacklo_epi16(two, _mm_srli_si128(two, 8));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(pairs, _mm_set1_epi32(weight_pair(weights + t))));
    }
    acc = _mm_srai_epi32(_mm_add_epi32(acc, round), kWeightBits + kIntermediateBits);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(acc, acc), acc);
    const auto pixel = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
    std::memcpy(out, &pixel, sizeof pixel);
    out += ImageView::kBytesPerPixel;
  }
}

std::expected<ImageView, std::string> Resampler::resize(const ImageView& source,
                                                        std::uint32_t width, std::uint32_t height) {
  if (source.empty()) return std::unexpected("cannot resize an empty image");
  if (width == 0 || height == 0) {
    return std::unexpected("cannot resize to " + std::to_string(width) + "x" +
                           std::to_string(height));
  }
  if (avx2_ && source.width == std::uint64_t{width} * 2 &&
      source.height == std::uint64_t{height} * 2) {
    return halve(source);
  }
  // The second lookup cannot evict the first: it was just used and there are spare slots.
  const AxisPlan& horizontal = plan_for(source.width, width);
  const AxisPlan& vertical = plan_for(source.height, height);

  const std::size_t source_samples = std::size_t{source.width} * ImageView::kBytesPerPixel;
  column_pass_.resize(source_samples + ImageView::kBytesPerPixel);
  std::fill(column_pass_.begin() + static_cast<std::ptrdiff_t>(source_samples), column_pass_.end(),
            std::int16_t{0});
  row_scratch_.resize(vertical.max_taps);
  const std::size_t pitch = std::size_t{width} * ImageView::kBytesPerPixel;
  output_.resize(pitch * height);

  const std::uint32_t last_row = source.height - 1;
  for (std::uint32_t y = 0; y < height; ++y) {
    const Tap& tap = vertical.taps[y];
    // The padding tap of an odd count weighs nothing; it only needs a readable row.
    for (std::uint32_t t = 0; t < tap.count; ++t) {
      row_scratch_[t] = source.row(std::min(tap.first + t, last_row));
    }
    if (avx2_) {
      blend_rows_avx2(row_scratch_.data(), vertical.weights.data() + tap.weight_offset, tap.count,
                      source_samples, column_pass_.data());
    } else {
      blend_rows_sse2(row_scratch_.data(), vertical.weights.data() + tap.weight_offset, tap.count,
                      0, source_samples, column_pass_.data());
    }
    if (avx2_) {
      blend_columns_avx2(horizontal, column_pass_.data(), output_.data() + pitch * y);
    } else {
      blend_columns_sse2(horizontal, column_pass_.data(), output_.data() + pitch * y);
    }
  }
  return ImageView{output_.data(), width, height, pitch};
}

ImageView Resampler::halve(const ImageView& source) {
  const std::uint32_t width = source.width / 2;
  const std::uint32_t height = source.height / 2;
  // Even pixels with one more after them, odd pixels with one before and one after.
  const std::size_t samples = std::size_t{width} * ImageView::kBytesPerPixel;
  column_pass_.resize(2 * samples + 3 * ImageView::kBytesPerPixel);
  std::int16_t* even = column_pass_.data();
  std::int16_t* odd_before = even + samples + ImageView::kBytesPerPixel;
  const std::size_t pitch = samples;
  output_.resize(pitch * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t first = 2 * y;
    const std::uint32_t last_row = source.height - 1;
    halve_rows_avx2(source.row(first == 0 ? 0 : first - 1), source.row(first),
                    source.row(first + 1), source.row(std::min(first + 2, last_row)),
                    source.row(std::min(first + 3, last_row)),
                    source.row(std::min(first + 4, last_row)), source.width, even,
                    odd_before + ImageView::kBytesPerPixel);
    // The edge pixels fold onto the first and the last.
    std::copy_n(even, ImageView::kBytesPerPixel, odd_before);
    std::copy_n(odd_before + samples, ImageView::kBytesPerPixel, even + samples);
    halve_columns_avx2(even, odd_before, width, output_.data() + pitch * y);
  }
  return ImageView{output_.data(), width, height, pitch};
}

}  // namespace pellox
