// Resize (ours against stb_image_resize's triangle filter) and JPEG encoding of desktop-like
// frames at 1080p, 1440p and 4K, one core. Prints ms per frame, source pixel bytes per second and
// JPEG bytes per frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/capture/jpeg_encoder.h"
#include "engine/capture/resample.h"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>

namespace pellox {
namespace {

// A gradient wallpaper, a flat window with rows of one-pixel text strokes (some coloured like
// links), and a flat task bar.
std::vector<std::uint8_t> desktop_frame(std::uint32_t width, std::uint32_t height) {
  // Widening the first factor to std::size_t makes the whole product std::size_t, so the size is
  // not worked out in 32 bits; the row offset below is widened the same way.
  std::vector<std::uint8_t> bytes(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = bytes.data() + (std::size_t{y} * width + x) * 4;
      // The bar is the bottom thirtieth of the frame in whole rows and wins over the window: at
      // 1080 rows, 1080 / 30 = 36, so rows 1044 to 1079.
      const bool bar = y >= height - height / 30;
      const bool window =
          x > width / 10 && x < width * 3 / 4 && y > height / 12 && y < height * 5 / 6;
      if (bar) {
        p[0] = 32, p[1] = 36, p[2] = 44;
      } else if (window) {
        // Text lines are 18 rows high. Strokes need cy < 12, so the last 6 rows of each line stay
        // background.
        const std::uint32_t cy = y % 18;
        // Every ninth text line is blank, and so is the third of every three 420-pixel columns: x
        // from 840 to 1259 is a margin, and text starts again at 1260.
        const bool line = (y / 18) % 9 != 8 && (x / 420) % 3 != 2;  // paragraphs and margins
        // Three patterns make up the strokes: a vertical every 7 pixels, a horizontal on row 3 and
        // a diagonal every 9 pixels. They give the one-pixel edges that a smooth gradient lacks.
        const bool stroke = line && cy < 12 && ((x % 7) == 2 || cy == 3 || (x + cy) % 9 == 0);
        const bool link = (y / 18) % 7 == 3;
        p[0] = stroke ? (link ? 20 : 35) : 248;
        p[1] = stroke ? (link ? 90 : 35) : 248;
        p[2] = stroke ? (link ? 220 : 40) : 245;
      } else {
        // Multiplying before dividing keeps the integer gradient from collapsing to zero. Since x
        // < width and y < height, the channels peak at 189, 199 and 209, so the casts to a byte
        // lose nothing.
        p[0] = static_cast<std::uint8_t>(30 + x * 160 / width);
        p[1] = static_cast<std::uint8_t>(60 + y * 140 / height);
        p[2] = static_cast<std::uint8_t>(150 + (x + y) * 60 / (width + height));
      }
      p[3] = 255;
    }
  }
  return bytes;
}

struct Target {
  std::uint32_t width, height;
};

// One factor, taken from the longer side, serves both sides and so keeps the proportions. For
// 2560x1440 and a cap of 1920 it is 1920 / 2560 = 0.75. The limit of 1.0 means a frame already
// under the cap is not enlarged.
Target capped(std::uint32_t width, std::uint32_t height, std::uint32_t cap) {
  const float scale =
      std::min(1.0f, static_cast<float>(cap) / static_cast<float>(std::max(width, height)));
  return {scaled_length(width, scale), scaled_length(height, scale)};
}

void set_frame_counters(benchmark::State& state, std::uint32_t width, std::uint32_t height) {
  // The cast comes first so that the product is formed in 64 bits: a 4K frame is 33,177,600 bytes,
  // and 65 iterations would already pass the 32-bit signed limit.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * width * height * 4);
}

// Args: source width, source height, size cap.
void resize_ours(benchmark::State& state, Resampler::ResampleKernel kernel) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  const std::vector<std::uint8_t> frame = desktop_frame(width, height);
  const Target target = capped(width, height, static_cast<std::uint32_t>(state.range(2)));
  // Built once before the loop, so constructing it is not part of the timed work.
  Resampler resampler(kernel);
  const ImageView view{frame.data(), width, height, std::size_t{width} * 4};
  for (auto _ : state) {
    auto out = resampler.resize(view, target.width, target.height);
    if (!out) state.SkipWithError(out.error().c_str());
    benchmark::DoNotOptimize(out->data);
  }
  set_frame_counters(state, width, height);
}

// The best kernel the processor allows (AVX2 here), and the x86-64 baseline one.
void BM_ResizeOurs(benchmark::State& state) { resize_ours(state, Resampler::ResampleKernel::Best); }
void BM_ResizeOursSse2(benchmark::State& state) {
  resize_ours(state, Resampler::ResampleKernel::Sse2);
}

void BM_ResizeStb(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  const std::vector<std::uint8_t> frame = desktop_frame(width, height);
  const Target target = capped(width, height, static_cast<std::uint32_t>(state.range(2)));
  // Allocated before the loop, so the timing leaves out the cost of the output buffer.
  std::vector<std::uint8_t> out(std::size_t{target.width} * target.height * 4);
  for (auto _ : state) {
    // With no alpha channel named, all four channels are filtered alike, and the linear colour
    // space means no sRGB conversion around the filter. Changing either flag would add work to
    // this side of the comparison.
    stbir_resize_uint8_generic(frame.data(), int(width), int(height), int(width * 4), out.data(),
                               int(target.width), int(target.height), int(target.width * 4), 4,
                               STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
                               STBIR_COLORSPACE_LINEAR, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  set_frame_counters(state, width, height);
}

// Args: width, height, quality. The whole frame, unscaled.
void BM_Jpeg(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  const std::vector<std::uint8_t> frame = desktop_frame(width, height);
  JpegEncoder encoder;
  const ImageView view{frame.data(), width, height, std::size_t{width} * 4};
  // Overwritten by each iteration, so the counter reports the size of the last JPEG, not a sum.
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto jpeg = encoder.encode(view, static_cast<int>(state.range(2)));
    if (!jpeg) state.SkipWithError(jpeg.error().c_str());
    bytes = jpeg->size();
    benchmark::DoNotOptimize(jpeg->data());
  }
  set_frame_counters(state, width, height);
  state.counters["jpeg_bytes"] = double(bytes);
}

// Args: width, height, size cap, quality. A key frame's image work: resize to the cap, then JPEG.
void BM_ResizeAndJpeg(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  const std::vector<std::uint8_t> frame = desktop_frame(width, height);
  const Target target = capped(width, height, static_cast<std::uint32_t>(state.range(2)));
  Resampler resampler;
  JpegEncoder encoder;
  const ImageView view{frame.data(), width, height, std::size_t{width} * 4};
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto small = resampler.resize(view, target.width, target.height);
    if (!small) state.SkipWithError(small.error().c_str());
    auto jpeg = encoder.encode(*small, static_cast<int>(state.range(3)));
    if (!jpeg) state.SkipWithError(jpeg.error().c_str());
    bytes = jpeg->size();
    benchmark::DoNotOptimize(jpeg->data());
  }
  // Throughput is counted in source pixels, not resized ones, so runs on the same source with
  // different caps can be compared directly.
  set_frame_counters(state, width, height);
  state.counters["jpeg_bytes"] = double(bytes);
}

// One 64 x 64 changed tile of a 4K frame, cut out through the frame's pitch, halved and encoded.
void BM_TileDelta4K(benchmark::State& state) {
  const std::vector<std::uint8_t> frame = desktop_frame(3840, 2160);
  // The crop keeps the frame's pitch, so neighbouring tile rows are 3840 * 4 = 15360 bytes apart
  // although each holds only 64 * 4 = 256 bytes of pixels.
  const ImageView tile = ImageView{frame.data(), 3840, 2160, 3840 * 4}.crop(1024, 512, 64, 64);
  Resampler resampler;
  JpegEncoder encoder;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto small = resampler.resize(tile, 32, 32);
    if (!small) state.SkipWithError(small.error().c_str());
    auto jpeg = encoder.encode(*small, 72);
    if (!jpeg) state.SkipWithError(jpeg.error().c_str());
    bytes = jpeg->size();
    benchmark::DoNotOptimize(jpeg->data());
  }
  state.counters["jpeg_bytes"] = double(bytes);
}

// The order must match the state.range() indices: width, height, cap. All three resize benchmarks
// share this list, so their results pair up case by case.
void resize_args(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080, 1280})
      ->Args({2560, 1440, 1920})
      ->Args({2560, 1440, 1280})
      ->Args({3840, 2160, 1920})
      ->Args({3840, 2160, 1280})
      ->Unit(benchmark::kMillisecond);
}

void jpeg_args(benchmark::internal::Benchmark* b) {
  // Three sizes by three qualities give nine runs; quality goes third because BM_Jpeg reads it
  // from range(2).
  for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{2560, 1440}, std::pair{3840, 2160}}) {
    for (int q : {48, 72, 92}) b->Args({w, h, q});
  }
  b->Unit(benchmark::kMillisecond);
}

// Quality goes fourth here, after the cap, because BM_ResizeAndJpeg reads it from range(3).
void key_frame_args(benchmark::internal::Benchmark* b) {
  for (int q : {48, 72, 92}) {
    b->Args({2560, 1440, 1920, q})->Args({3840, 2160, 1920, q})->Args({3840, 2160, 1280, q});
  }
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ResizeOurs)->Apply(resize_args);
BENCHMARK(BM_ResizeOursSse2)->Apply(resize_args);
BENCHMARK(BM_ResizeStb)->Apply(resize_args);
BENCHMARK(BM_Jpeg)->Apply(jpeg_args);
BENCHMARK(BM_ResizeAndJpeg)->Apply(key_frame_args);
// Takes no arguments, since its sizes and quality are fixed in the body, and reports in
// microseconds because one tile is only 4096 source pixels.
BENCHMARK(BM_TileDelta4K)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pellox
