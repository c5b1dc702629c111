/*
 * Pins the arithmetic that decides how often a frame goes out, at what quality, at what size, and
 * which part of it. The tests call plain functions with literal inputs and compare the results
 * with values worked out by hand. The rate, quality and cap rules run through tables of cases, and
 * the region tests build small frames from lists of changed tiles. No state is shared, so the
 * order of the tests does not matter.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/session/frame_region.h"
#include "engine/session/size_cap.h"
#include "engine/session/stream_pacing.h"

namespace pellox {
namespace {

TEST(FrameRateRules, HalveBelowQuality57UnlessTheStreamIsFixed) {
  struct Case {
    std::uint32_t target;
    bool remote_active;
    std::uint32_t quality;
    std::uint32_t rate;
    int interval_ms;
  };
  // A target of 30 at quality 56 halves to 15, and 1000 / 15 rounds down to 66 ms. Halving also
  // rounds down, 17 to 8, and stops at 8, so 10 gives 8 and not 5. Without halving the floor is 1,
  // which keeps a target of 0 from dividing by zero in the interval.
  const std::vector<Case> cases = {
      {0, false, 72, 1, 1000}, {1, false, 72, 1, 1000}, {30, false, 72, 30, 33},
      {60, false, 57, 60, 16}, {30, false, 56, 15, 66}, {10, false, 56, 8, 125},
      {5, false, 48, 8, 125},  {17, false, 50, 8, 125}, {18, false, 50, 9, 111},
      {30, true, 48, 30, 33},  {0, false, 48, 8, 125},
  };
  for (const Case& c : cases) {
    const std::uint32_t rate = effective_frame_rate(c.target, c.remote_active, c.quality);
    EXPECT_EQ(rate, c.rate) << "target " << c.target << " quality " << c.quality;
    EXPECT_EQ(frame_interval(rate).count(), c.interval_ms) << "rate " << rate;
  }
}

TEST(QualityRules, StepUpByOneAndDownByTenWithinBounds) {
  struct Case {
    std::uint32_t quality;
    bool taken;
    std::uint32_t next;
  };
  // The floor is 48 and the ceiling 92: 58 lands on 48 exactly, 57 would reach 47 and is held, and
  // 92 stays put when taken.
  const std::vector<Case> cases = {
      {72, true, 73},  {91, true, 92},  {92, true, 92},  {72, false, 62},
      {58, false, 48}, {57, false, 48}, {48, false, 48}, {48, true, 49},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(adapted_quality(c.quality, c.taken), c.next)
        << c.quality << (c.taken ? " taken" : " refused");
  }
}

TEST(QualityRules, EncoderQualityIsClampedToTwentyThroughNinetyFive) {
  EXPECT_EQ(jpeg_quality(15), 20);
  EXPECT_EQ(jpeg_quality(0), 20);
  EXPECT_EQ(jpeg_quality(70), 70);
  EXPECT_EQ(jpeg_quality(95), 95);
  EXPECT_EQ(jpeg_quality(300), 95);
}

TEST(SizeCap, FollowsTheViewersFixedStreamElseThePreset) {
  struct Case {
    bool remote_active;
    std::uint32_t remote_max_dim;
    std::uint32_t local_max_dim;
    std::uint32_t cap;
  };
  // While the remote side is inactive its 800 is ignored in favour of the local 1280, and a local
  // 0 falls back to 1920. While it is active its value passes through unchanged, 0 included.
  const std::vector<Case> cases = {
      {false, 1920, 0, 1920}, {false, 800, 1280, 1280}, {false, 0, 0, 1920},
      {true, 0, 1280, 0},     {true, 1280, 640, 1280},  {true, 3000, 0, 3000},
  };
  for (const Case& c : cases) {
    StreamParams params;
    params.remote_active = c.remote_active;
    params.remote_max_dim = c.remote_max_dim;
    params.local_max_dim = c.local_max_dim;
    EXPECT_EQ(size_cap(params), c.cap)
        << c.remote_active << " " << c.remote_max_dim << " " << c.local_max_dim;
  }
}

TEST(SizeCap, ScalesByTheLongerSideAndNeverUp) {
  EXPECT_FLOAT_EQ(frame_scale(3840, 2160, 1920), 0.5f);
  EXPECT_FLOAT_EQ(frame_scale(2160, 3840, 1920), 0.5f);
  EXPECT_FLOAT_EQ(frame_scale(2560, 1440, 1920), 0.75f);
  EXPECT_FLOAT_EQ(frame_scale(1920, 1080, 1920), 1.0f);
  EXPECT_FLOAT_EQ(frame_scale(640, 480, 1920), 1.0f);
  // A cap of 0 means no limit, which is what size_cap returns for an active remote with no
  // maximum.
  EXPECT_FLOAT_EQ(frame_scale(3840, 2160, 0), 1.0f);
  EXPECT_FLOAT_EQ(frame_scale(0, 0, 1920), 1.0f);
}

CapturedFrame frame_with_tiles(std::uint32_t width, std::uint32_t height, std::vector<Rect> tiles) {
  CapturedFrame frame;
  frame.width = width;
  frame.height = height;
  frame.dirty = std::move(tiles);
  return frame;
}

// A strip of ten 64 x 64 tiles.
std::vector<Rect> strip_tiles(int count) {
  std::vector<Rect> tiles;
  for (int i = 0; i < count; ++i) tiles.push_back({i * 64, 0, 64, 64});
  return tiles;
}

TEST(FrameRegion, TilesCoveringSixtyPercentSendTheWholeFrame) {
  const FrameRegion six = choose_frame_region(frame_with_tiles(640, 64, strip_tiles(6)), false);
  // Six tiles of ten are exactly 0.6, so the threshold itself already counts as a whole frame.
  EXPECT_TRUE(six.is_keyframe);
  EXPECT_EQ(six.rect, (Rect{0, 0, 640, 64}));
  EXPECT_FLOAT_EQ(six.dirty_ratio, 0.6f);

  const FrameRegion five = choose_frame_region(frame_with_tiles(640, 64, strip_tiles(5)), false);
  EXPECT_FALSE(five.is_keyframe);
  EXPECT_EQ(five.rect, (Rect{0, 0, 320, 64}));
  EXPECT_FLOAT_EQ(five.dirty_ratio, 0.5f);
}

TEST(FrameRegion, DeltaIsTheBoundingBoxOfTheChangedTiles) {
  // 1920 x 1080: the last tile row is 56 high.
  const FrameRegion region = choose_frame_region(
      frame_with_tiles(1920, 1080, {{64, 128, 64, 64}, {0, 0, 0, 64}, {640, 1024, 64, 56}}), false);
  EXPECT_FALSE(region.is_keyframe);
  // The right edge is 640 + 64 = 704 and the bottom 1024 + 56 = 1080, so the box from (64, 128) is
  // 640 by 952. The tile of zero width must be skipped, or the box would start at (0, 0).
  EXPECT_EQ(region.rect, (Rect{64, 128, 640, 952}));
  // The ratio adds up the tile areas, not the area of the box around them.
  EXPECT_FLOAT_EQ(region.dirty_ratio, (64.0f * 64 + 64 * 56) / (1920.0f * 1080));
}

TEST(FrameRegion, ForcedOrEmptyFramesAreWhole) {
  const FrameRegion forced =
      choose_frame_region(frame_with_tiles(640, 480, {{0, 0, 64, 64}}), true);
  EXPECT_TRUE(forced.is_keyframe);
  EXPECT_EQ(forced.rect, (Rect{0, 0, 640, 480}));

  const FrameRegion empty = choose_frame_region(frame_with_tiles(0, 0, {}), false);
  // A frame of no size has no area to divide by, so it counts as fully changed.
  EXPECT_TRUE(empty.is_keyframe);
  EXPECT_FLOAT_EQ(empty.dirty_ratio, 1.0f);

  // Overlapping reports cannot push the share past one.
  const FrameRegion over =
      choose_frame_region(frame_with_tiles(64, 64, {{0, 0, 64, 64}, {0, 0, 64, 64}}), false);
  EXPECT_FLOAT_EQ(over.dirty_ratio, 1.0f);
}

}  // namespace
}  // namespace pellox
