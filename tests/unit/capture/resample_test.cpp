/*
 * Resizes generated images and compares the pixels with independent references: the stb triangle
 * filter within a difference of 2, and for exact halving a sum written out here that must match
 * bit for bit. Images are made by pattern and size, viewed with or without row padding, and run
 * through the baseline kernel and the best one available, which must agree exactly. The same
 * resamplers serve many sizes in turn, so stale state from one case would spoil the next. Replaced
 * global allocation functions count allocations for the test of a warm resampler. Shorter tests
 * cover flat colour, refused input, length rounding and crop geometry.
 */
#include "engine/capture/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>

// Counts every operator new of this binary, to show a warm resampler allocates nothing.
namespace {
// Atomic because any thread of the binary may allocate. Relaxed order is enough, as the value is
// just a count and orders no other data.
std::atomic<std::size_t> g_allocations{0};
}  // namespace

// Replaces the global function for the whole binary; the default array form forwards here and is
// counted too. A size of 0 asks malloc for 1 byte, because malloc(0) may return null and that
// would be taken for lack of memory.
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// GCC cannot see that these free what the operator new above took from malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
// The sized form is needed as well, since the compiler may call it for objects of known size; it
// has to release with free what malloc gave.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace pellox {
namespace {

enum class Pattern { kGradient, kCheckerboard, kNoise, kText };

const char* pattern_name(Pattern p) {
  switch (p) {
    case Pattern::kGradient:
      return "gradient";
    case Pattern::kCheckerboard:
      return "checkerboard";
    case Pattern::kNoise:
      return "noise";
    case Pattern::kText:
      return "text";
  }
  // Reached only for a value outside the enumerators; it also gives the function a return on every
  // path.
  return "?";
}

// An RGBA image whose rows are `pitch` bytes apart; bytes past width × 4 hold junk that no
// resize may read into its result.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t pitch = 0;
  std::vector<std::uint8_t> bytes;

  // Points into `bytes` without owning it, so the image must stay alive and unchanged in size
  // while the view is used.
  ImageView view() const { return ImageView{bytes.data(), width, height, pitch}; }
};

// The same pattern and size give the same pixels in every run, so a failure can be repeated and
// the two kernels see equal input.
Image make_image(Pattern pattern, std::uint32_t width, std::uint32_t height,
                 std::size_t extra_pitch = 0) {
  Image image{width, height, std::size_t{width} * 4 + extra_pitch, {}};
  // 0xA5 stays in the padding, since the loops below write just the first width * 4 bytes of each
  // row.
  image.bytes.assign(image.pitch * height, 0xA5);
  // Seeded from the size; the output of mt19937 is fixed by the C++ standard, so the noise does
  // not vary between platforms.
  std::mt19937 random(width * 7919u + height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = image.bytes.data() + y * image.pitch + x * 4;
      switch (pattern) {
        case Pattern::kGradient:
          // A side of one pixel would make the divisor 0, so it is raised to 1 and the channel
          // comes out as 0.
          p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1u, width - 1));
          p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1u, height - 1));
          p[2] = static_cast<std::uint8_t>((x + y) * 255 / std::max(1u, width + height - 2));
          p[3] = 255;
          break;
        case Pattern::kCheckerboard: {
          // Squares of three pixels do not line up with a halving step. Alpha changes along with
          // the colours, so it is tested as a channel of its own.
          const bool on = ((x / 3) + (y / 3)) % 2 == 0;
          p[0] = on ? 255 : 0;
          p[1] = on ? 0 : 255;
          p[2] = on ? 255 : 16;
          p[3] = on ? 255 : 128;
          break;
        }
        case Pattern::kNoise: {
          const std::uint32_t r = random();
          p[0] = static_cast<std::uint8_t>(r);
          p[1] = static_cast<std::uint8_t>(r >> 8);
          p[2] = static_cast<std::uint8_t>(r >> 16);
          p[3] = static_cast<std::uint8_t>(r >> 24);
          break;
        }
        case Pattern::kText: {
          // One-pixel strokes of dark glyph-like shapes on a light page, with a coloured link.
          const std::uint32_t cx = x % 9;
          const std::uint32_t cy = y % 14;
          const bool stroke = cy < 11 && (cx == 1 || cy == 2 || (cx + cy) % 7 == 0);
          // Text lines are 14 rows high, and the fourth of every five is coloured: rows 42 to 55,
          // then 112 to 125. The channels then differ, which exposes a mix-up that grey text would
          // hide.
          const bool link = (y / 14) % 5 == 3;
          p[0] = stroke ? (link ? 20 : 30) : 250;
          p[1] = stroke ? (link ? 90 : 30) : 250;
          p[2] = stroke ? (link ? 230 : 35) : 245;
          p[3] = 255;
          break;
        }
      }
    }
  }
  return image;
}

std::vector<std::uint8_t> stb_triangle(const ImageView& source, std::uint32_t width,
                                       std::uint32_t height) {
  std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
  // The flags make stb do plain arithmetic: alpha is not used to weight the colours, no sRGB
  // conversion takes place, and samples past the border repeat the edge. A resampler can only be
  // held to a tolerance of 2 if it follows the same rules.
  const int ok = stbir_resize_uint8_generic(
      source.data, static_cast<int>(source.width), static_cast<int>(source.height),
      static_cast<int>(source.pitch), out.data(), static_cast<int>(width), static_cast<int>(height),
      static_cast<int>(width * 4), 4, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
      STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
  EXPECT_EQ(ok, 1);
  return out;
}

// Largest per-channel difference between our result and stb's, or -1 on a size mismatch.
int max_difference(const ImageView& ours, const std::vector<std::uint8_t>& reference) {
  // Checked before the loop because the reference is indexed with our width; differing sizes could
  // read past its end.
  if (std::size_t{ours.width} * ours.height * 4 != reference.size()) return -1;
  int worst = 0;
  for (std::uint32_t y = 0; y < ours.height; ++y) {
    for (std::uint32_t i = 0; i < ours.width * 4; ++i) {
      // The reference is packed at width * 4 bytes a row, while ours is read through its own
      // pitch.
      const int d = std::abs(int{ours.row(y)[i]} - int{reference[y * ours.width * 4 + i]});
      worst = std::max(worst, d);
    }
  }
  return worst;
}

// Sizes in pixels, source first and then target.
struct SizeCase {
  std::uint32_t source_width, source_height, width, height;
  bool every_pattern = true;  // false: the two hardest only, to keep the largest case quick
};

constexpr SizeCase kSizes[] = {
    {3840, 2160, 1920, 1080, false},  // 4K under the 1920 cap
    {1920, 1080, 1280, 720},
    {2560, 1440, 1366, 768},
    {64, 64, 32, 32},      // one changed tile of a 4K frame
    {130, 66, 65, 33},     // halved, odd sides and a row tail after the 8-pixel steps
    {18, 2, 9, 1},         // halved, one row
    {2, 6, 1, 3},          // halved, one column
    {101, 77, 37, 29},     // odd sizes, odd ratios
    {333, 211, 332, 210},  // barely smaller
    {640, 480, 640, 240},  // one axis unscaled
    {250, 40, 7, 3},       // strong shrink
    {1500, 600, 4, 1},     // hundreds of taps per pixel
    {33, 17, 70, 40},      // growing
    {5, 1, 1, 1},
    {1, 9, 1, 4},
    {1, 1, 3, 2},
};

// Both kernels: the baseline one and the best one this processor has. One of each serves every
// case, so every size change must re-plan correctly.
struct Kernels {
  Resampler best;
  Resampler sse2{Resampler::ResampleKernel::Sse2};
};

// Resizes with both kernels; both must be within 2 of `reference` and equal to each other.
void expect_matches(Kernels& kernels, const ImageView& source, std::uint32_t width,
                    std::uint32_t height, const std::vector<std::uint8_t>& reference) {
  // A failed ASSERT leaves only this helper, so the calling loop goes on with its next case. The
  // trace set by the caller tells which case failed.
  const auto best = kernels.best.resize(source, width, height);
  ASSERT_TRUE(best.has_value()) << best.error();
  EXPECT_EQ(best->width, width);
  EXPECT_EQ(best->height, height);
  EXPECT_EQ(best->pitch, std::size_t{width} * 4);
  const int diff = max_difference(*best, reference);
  // The mismatch value -1 would pass the upper limit below, so the lower bound is needed to catch
  // it.
  EXPECT_GE(diff, 0);
  EXPECT_LE(diff, 2);
  const std::vector<std::uint8_t> best_bytes(best->data, best->data + reference.size());
  const auto sse2 = kernels.sse2.resize(source, width, height);
  ASSERT_TRUE(sse2.has_value()) << sse2.error();
  // The kernels must agree to the last bit, which is stricter than the tolerance against stb.
  // Output therefore does not depend on the processor the tests run on.
  EXPECT_EQ(best_bytes, std::vector<std::uint8_t>(sse2->data, sse2->data + reference.size()));
}

TEST(Resampler, MatchesStbTriangleWithinTwoOnEveryPatternAndSize) {
  Kernels kernels;
  for (const SizeCase& c : kSizes) {
    for (Pattern pattern :
         {Pattern::kText, Pattern::kNoise, Pattern::kGradient, Pattern::kCheckerboard}) {
      // Skips the gradient and checkerboard for the 4K case, whose cost lies in drawing and
      // resizing over eight million source pixels.
      if (!c.every_pattern && pattern != Pattern::kText && pattern != Pattern::kNoise) continue;
      SCOPED_TRACE(std::string(pattern_name(pattern)) + " " + std::to_string(c.source_width) + "x" +
                   std::to_string(c.source_height) + " -> " + std::to_string(c.width) + "x" +
                   std::to_string(c.height));
      const Image source = make_image(pattern, c.source_width, c.source_height);
      expect_matches(kernels, source.view(), c.width, c.height,
                     stb_triangle(source.view(), c.width, c.height));
    }
  }
}

TEST(Resampler, ReadsCropsThroughTheirPitchWithoutTouchingNeighbouringPixels) {
  struct CropCase {
    std::uint32_t x, y, w, h, width, height;
  };
  // The third crop ends at x = 639 and y = 479, one pixel short of the right and bottom borders,
  // so real neighbours lie next to it. The last is a single pixel surrounded by others.
  const CropCase crops[] = {
      {13, 7, 301, 173, 150, 86}, {0, 0, 64, 64, 32, 32}, {575, 415, 64, 64, 32, 32},
      {100, 200, 3, 5, 2, 2},     {1, 1, 1, 1, 1, 1},
  };
  Kernels kernels;
  for (Pattern pattern : {Pattern::kNoise, Pattern::kText}) {
    // Rows padded with junk past the width, as a frame with a wider stride would be.
    const Image frame = make_image(pattern, 640, 480, 36);
    for (const CropCase& c : crops) {
      SCOPED_TRACE(std::string(pattern_name(pattern)) + " crop at " + std::to_string(c.x) + "," +
                   std::to_string(c.y));
      const ImageView crop = frame.view().crop(c.x, c.y, c.w, c.h);
      // Confirms that the crop was not cut at the border, since the packed copy below assumes the
      // full size.
      ASSERT_EQ(crop.width, c.w);
      ASSERT_EQ(crop.height, c.h);
      // The reference sees a packed copy of the crop only.
      Image packed{c.w, c.h, std::size_t{c.w} * 4, {}};
      // In the packed copy there is nothing beyond the crop, so stb repeats the crop's own edge. A
      // resampler that looked at the neighbouring frame pixels instead would give different values
      // along the edges.
      for (std::uint32_t y = 0; y < c.h; ++y) {
        packed.bytes.insert(packed.bytes.end(), crop.row(y), crop.row(y) + c.w * 4);
      }
      expect_matches(kernels, crop, c.width, c.height,
                     stb_triangle(packed.view(), c.width, c.height));
    }
  }
}

// Halving both sides: each destination sample is (Σ (1 3 3 1) ⊗ (1 3 3 1) · samples + 32) >> 6
// over source pixels 2o - 1 … 2o + 2 of each axis, those outside the image repeating the edge.
std::vector<std::uint8_t> halved_reference(const ImageView& source) {
  const std::uint32_t width = source.width / 2;
  const std::uint32_t height = source.height / 2;
  // The weights add up to 8 on each axis and 64 over both, hence the shift by 6, with 32 added to
  // round to nearest. For x = 0 the source columns are -1, 0, 1 and 2; column -1 repeats column 0,
  // so columns 0, 1 and 2 weigh 4, 3 and 1. A source two pixels wide gives 4 and 4.
  const int weights[4] = {1, 3, 3, 1};
  std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::uint32_t c = 0; c < 4; ++c) {
        int total = 0;
        for (int j = 0; j < 4; ++j) {
          // Signed 64-bit arithmetic is needed because the first position is -1, which would wrap
          // to a huge value if unsigned and clamp to the wrong edge.
          const auto sy =
              std::clamp<std::int64_t>(std::int64_t{2} * y - 1 + j, 0, source.height - 1);
          for (int i = 0; i < 4; ++i) {
            const auto sx =
                std::clamp<std::int64_t>(std::int64_t{2} * x - 1 + i, 0, source.width - 1);
            total +=
                weights[j] * weights[i] * source.row(static_cast<std::uint32_t>(sy))[sx * 4 + c];
          }
        }
        out[(std::size_t{y} * width + x) * 4 + c] = static_cast<std::uint8_t>((total + 32) >> 6);
      }
    }
  }
  return out;
}

TEST(Resampler, HalvesBothSidesExactlyAsTheTriangleSumGives) {
  struct HalfCase {
    std::uint32_t source_width, source_height;
    std::size_t extra_pitch;
  };
  // Widths around both passes' 8-pixel steps, odd halves, single rows and columns, and rows
  // padded with junk past the width.
  const HalfCase cases[] = {
      {2, 2, 0},    {4, 2, 0},    {2, 8, 12},   {14, 6, 0},     {16, 16, 0}, {18, 4, 4},
      {30, 10, 36}, {32, 34, 0},  {34, 2, 8},   {46, 14, 20},   {62, 30, 0}, {64, 64, 36},
      {66, 66, 4},  {130, 66, 0}, {254, 6, 12}, {258, 130, 64},
  };
  Kernels kernels;
  for (const HalfCase& c : cases) {
    for (Pattern pattern : {Pattern::kNoise, Pattern::kText, Pattern::kCheckerboard}) {
      SCOPED_TRACE(std::string(pattern_name(pattern)) + " " + std::to_string(c.source_width) + "x" +
                   std::to_string(c.source_height) + " pitch +" + std::to_string(c.extra_pitch));
      const Image source = make_image(pattern, c.source_width, c.source_height, c.extra_pitch);
      const std::vector<std::uint8_t> expected = halved_reference(source.view());
      // Unlike the comparison with stb, no tolerance applies here: both kernels must reproduce the
      // integer sum, its rounding included.
      for (Resampler* resampler : {&kernels.best, &kernels.sse2}) {
        const auto out = resampler->resize(source.view(), c.source_width / 2, c.source_height / 2);
        ASSERT_TRUE(out.has_value()) << out.error();
        ASSERT_EQ(out->pitch, std::size_t{c.source_width / 2} * 4);
        EXPECT_EQ(std::vector<std::uint8_t>(out->data, out->data + expected.size()), expected);
      }
    }
  }
}

TEST(Resampler, AllocatesNothingOnceWarm) {
  const Image frame = make_image(Pattern::kText, 1280, 720, 16);
  const ImageView view = frame.view();
  Resampler resampler;
  // A key frame, then crops of changing sizes, as a delta stream sends them.
  auto pass = [&] {
    // The call stands to the left of `&& ok` in the lines that follow, so each resize runs even
    // after an earlier one has failed.
    bool ok = resampler.resize(view, 640, 360).has_value();
    ok = resampler.resize(view.crop(64, 128, 192, 64), 96, 32).has_value() && ok;
    ok = resampler.resize(view.crop(0, 0, 64, 64), 32, 32).has_value() && ok;
    ok = resampler.resize(view.crop(640, 320, 320, 256), 160, 128).has_value() && ok;
    return ok;
  };
  // The first pass may allocate, as buffers grow and plans are made. Running the sequence twice
  // more also covers the jump from the last crop back to the full frame.
  ASSERT_TRUE(pass());
  const std::size_t before = g_allocations.load();
  // Nothing but the two passes runs between the counter reads; the assertions come afterwards
  // because they might allocate themselves.
  const bool ok = pass() && pass();
  const std::size_t after = g_allocations.load();
  EXPECT_TRUE(ok);
  EXPECT_EQ(after - before, 0u);
}

// Holds only if the filter weights for each target pixel add up to exactly one after rounding. A
// slight shortfall would turn 200 into 199.
TEST(Resampler, KeepsFlatColourExactlyFlat) {
  Image flat{97, 61, 97 * 4, {}};
  for (std::uint32_t i = 0; i < 97 * 61; ++i) {
    flat.bytes.insert(flat.bytes.end(), {37, 200, 5, 255});
  }
  Resampler resampler;
  // A moderate shrink, a strong one and an enlargement, each with ratios that are not whole
  // numbers.
  for (const auto& [w, h] : {std::pair{48u, 30u}, std::pair{13u, 7u}, std::pair{200u, 150u}}) {
    const auto out = resampler.resize(flat.view(), w, h);
    ASSERT_TRUE(out.has_value()) << out.error();
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint8_t* p = out->row(y) + x * 4;
        ASSERT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{37, 200, 5, 255}))
            << "at " << x << "," << y << " of " << w << "x" << h;
      }
    }
  }
}

TEST(Resampler, RefusesEmptySourcesAndEmptyTargets) {
  const Image image = make_image(Pattern::kGradient, 8, 8);
  const std::uint8_t byte = 0;
  // Apart from the default view, the pointers are not null, so the sides and the pitch must be
  // checked themselves. A pitch of 31 is one byte too short for 8 pixels.
  const ImageView empties[] = {
      ImageView{}, ImageView{&byte, 0, 4, 16}, ImageView{&byte, 4, 0, 16},
      ImageView{image.bytes.data(), 8, 8, 8 * 4 - 1},  // rows shorter than the width
  };
  Resampler resampler;
  for (const ImageView& empty : empties) {
    const auto out = resampler.resize(empty, 4, 4);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), "cannot resize an empty image");
  }
  const auto no_width = resampler.resize(image.view(), 0, 4);
  ASSERT_FALSE(no_width.has_value());
  // The message gives width before height, and the two cases together would reveal a swap.
  EXPECT_EQ(no_width.error(), "cannot resize to 0x4");
  const auto no_height = resampler.resize(image.view(), 4, 0);
  ASSERT_FALSE(no_height.has_value());
  EXPECT_EQ(no_height.error(), "cannot resize to 4x0");
}

TEST(ScaledLength, RoundsHalvesAwayFromZeroAndNeverGivesZero) {
  struct Case {
    std::uint32_t length;
    float scale;
    std::uint32_t expected;
  };
  // 3 * 0.5 = 1.5 gives 2 and 2.5 gives 3, where rounding halves to even would give 2. Results
  // below one are raised to 1, even for a length of 0 or a scale that is not a number. Doubling
  // the largest 32-bit length stays at that maximum instead of wrapping.
  const Case cases[] = {
      {3840, 0.5f, 1920},
      {2160, 0.5f, 1080},
      {64, 0.5f, 32},
      {3, 0.5f, 2},  // 1.5
      {5, 0.5f, 3},  // 2.5
      {2560, 1920.0f / 2560.0f, 1920},
      {1, 0.01f, 1},
      {0, 0.5f, 1},
      {100, 0.0f, 1},
      {4294967295u, 2.0f, 4294967295u},
      {10, std::numeric_limits<float>::quiet_NaN(), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scaled_length(c.length, c.scale), c.expected) << c.length << " x " << c.scale;
  }
}

TEST(ImageView, CropCutsRectanglesAtTheImageEdges) {
  const Image image = make_image(Pattern::kGradient, 100, 50, 8);
  const ImageView inside = image.view().crop(10, 20, 30, 5);
  // The crop points into the same buffer and keeps its pitch: with rows of 408 bytes, (10, 20)
  // starts at byte 20 * 408 + 40 = 8200.
  EXPECT_EQ(inside.data, image.bytes.data() + 20 * image.pitch + 10 * 4);
  EXPECT_EQ(inside.width, 30u);
  EXPECT_EQ(inside.height, 5u);
  EXPECT_EQ(inside.pitch, image.pitch);
  const ImageView edge = image.view().crop(90, 40, 64, 64);
  // From x = 90 there are 100 - 90 = 10 columns left, and from y = 40 there are 50 - 40 = 10 rows.
  EXPECT_EQ(edge.width, 10u);
  EXPECT_EQ(edge.height, 10u);
  // An origin exactly on the right or bottom border leaves no pixels, and the view has to say so.
  EXPECT_TRUE(image.view().crop(100, 0, 5, 5).empty());
  EXPECT_TRUE(image.view().crop(0, 50, 5, 5).empty());
}

}  // namespace
}  // namespace pellox
