/*
 * Compares two frames and checks that the differences come back as tiles of 64 by 64 pixels, cut
 * at the image edges and listed row by row. Most tests start from two identical images, flip a
 * byte in chosen pixels of the current one and compare the resulting rectangle list, order
 * included. Others cover the cases with no usable previous frame, where one rectangle spans the
 * whole image. The last test limits the comparison to candidate rectangles and makes the pixels
 * outside them differ on purpose.
 */
#include "engine/capture/changed_tiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace pellox {
namespace {

// Rows are packed at four bytes a pixel and every byte starts at 0x40, so two images of one size
// are equal until one is touched.
struct Image {
  std::uint32_t width;
  std::uint32_t height;
  std::vector<std::uint8_t> data;

  Image(std::uint32_t w, std::uint32_t h)
      : width(w), height(h), data(static_cast<std::size_t>(w) * h * 4, 0x40) {}
  PackedImage view() const { return {data, width, height}; }
  // Flips one byte of the pixel, which must be enough to mark its tile. Touching the same pixel
  // twice would restore it. The coordinates are not checked, so they must lie inside the image.
  void touch(std::uint32_t x, std::uint32_t y) {
    data[(static_cast<std::size_t>(y) * width + x) * 4 + 1] ^= 0xFF;
  }
};

// `name` becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. `expected` is compared in order.
struct TileCase {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> touched;
  std::vector<Rect> expected;
};

class ChangedTilesTest : public ::testing::TestWithParam<TileCase> {};

TEST_P(ChangedTilesTest, ReportsExactlyTheTilesHoldingChangedPixels) {
  const TileCase& c = GetParam();
  const Image previous(c.width, c.height);
  Image current(c.width, c.height);
  for (const auto& [x, y] : c.touched) current.touch(x, y);
  EXPECT_EQ(changed_tiles(current.view(), previous.view()), c.expected);
}

// Expected tiles follow from dividing by 64. Pixel (100, 1079) lies in column 1, row 16, so its
// tile starts at (64, 1024) and has 1080 - 1024 = 56 rows left. In the 1366 wide image, x = 1365
// falls in column 21, which starts at 1344 and is 22 pixels wide.
INSTANTIATE_TEST_SUITE_P(
    Frames, ChangedTilesTest,
    ::testing::Values(
        TileCase{"IdenticalFramesGiveNoTiles", 1920, 1080, {}, {}},
        TileCase{
            "PixelInLastRowGivesItsShortTile", 1920, 1080, {{100, 1079}}, {{64, 1024, 64, 56}}},
        TileCase{"FirstAndLastPixelGiveCornerTiles",
                 1920,
                 1080,
                 {{0, 0}, {1919, 1079}},
                 {{0, 0, 64, 64}, {1856, 1024, 64, 56}}},
        TileCase{"PartialRightColumnIsCutToTheImage", 1366, 768, {{1365, 10}}, {{1344, 0, 22, 64}}},
        TileCase{"TilesComeRowByRowLeftToRight",
                 256,
                 256,
                 {{200, 200}, {10, 70}, {130, 70}, {5, 5}},
                 {{0, 0, 64, 64}, {0, 64, 64, 64}, {128, 64, 64, 64}, {192, 192, 64, 64}}},
        TileCase{"SeveralPixelsInOneTileGiveItOnce",
                 128,
                 128,
                 {{65, 65}, {127, 127}},
                 {{64, 64, 64, 64}}},
        TileCase{"ImageSmallerThanATileIsOneTile", 10, 3, {{9, 2}}, {{0, 0, 10, 3}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChangedTiles, FullHdFrameSplitsIntoThirtyBySeventeenTiles) {
  const Image previous(1920, 1080);
  Image current(1920, 1080);
  // Steps of 64 touch the top left pixel of each tile: 1920 / 64 gives 30 columns, and 1080 / 64 =
  // 16.9 rounds up to 17 rows.
  for (std::uint32_t y = 0; y < 1080; y += 64) {
    for (std::uint32_t x = 0; x < 1920; x += 64) current.touch(x, y);
  }
  const auto dirty = changed_tiles(current.view(), previous.view());
  ASSERT_EQ(dirty.size(), 30u * 17u);
  EXPECT_EQ(dirty.front(), (Rect{0, 0, 64, 64}));
  // Index 29 ends the first row of tiles and index 30 starts the second, which pins the row by row
  // order.
  EXPECT_EQ(dirty[29], (Rect{1856, 0, 64, 64}));
  EXPECT_EQ(dirty[30], (Rect{0, 64, 64, 64}));
  EXPECT_EQ(dirty.back(), (Rect{1856, 1024, 64, 56}));
}

TEST(ChangedTiles, FirstFrameIsOneWholeRectangle) {
  const Image current(1920, 1080);
  EXPECT_EQ(changed_tiles(current.view(), std::nullopt), (std::vector<Rect>{{0, 0, 1920, 1080}}));
}

TEST(ChangedTiles, SizeChangeWithEqualByteCountIsOneWholeRectangle) {
  const Image previous(1920, 1080);
  const Image current(1080, 1920);
  // Both buffers hold 1920 * 1080 * 4 equal bytes, so comparing bytes alone would report no
  // change. The sizes have to be compared as well.
  ASSERT_EQ(previous.data, current.data);
  EXPECT_EQ(changed_tiles(current.view(), previous.view()),
            (std::vector<Rect>{{0, 0, 1080, 1920}}));
}

// Both sizes agree at 0x0, and the answer must be an empty list, not one rectangle of no area.
TEST(ChangedTiles, EmptyImageHasNoTilesToCompare) {
  const Image previous(0, 0);
  const Image current(0, 0);
  EXPECT_TRUE(changed_tiles(current.view(), previous.view()).empty());
}

// A previous image known only inside the candidates (the rest of its buffer
// holds anything): the answer is the tiles whose pixels inside the candidates
// differ.
TEST(ChangedTilesWithin, ComparesOnlyInsideTheCandidates) {
  struct Case {
    const char* what;
    std::vector<Rect> candidates;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> touched;
    std::vector<Rect> expected;
  };
  // The answers are whole tiles, not the candidate rectangles. The candidate at (60, 60) covers
  // pixels 60 to 69 on both axes and so reaches four tiles, but only the two holding (61, 61) and
  // (69, 69) are expected. Two candidates that share a tile must still give it once.
  const std::vector<Case> cases = {
      {"a change inside its candidate", {{70, 10, 8, 8}}, {{72, 12}}, {{64, 0, 64, 64}}},
      {"no change inside the candidate", {{0, 0, 10, 10}}, {}, {}},
      {"a candidate across four tiles, changed in two",
       {{60, 60, 10, 10}},
       {{61, 61}, {69, 69}},
       {{0, 0, 64, 64}, {64, 64, 64, 64}}},
      {"two candidates in one tile, the second changed",
       {{1, 1, 2, 2}, {40, 40, 4, 4}},
       {{41, 41}},
       {{0, 0, 64, 64}}},
      {"a candidate cut to the image", {{120, 120, 50, 50}}, {{127, 127}}, {{64, 64, 64, 64}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Image before(128, 128);
    Image current(128, 128);
    for (const auto& [x, y] : c.touched) current.touch(x, y);
    // Only the candidates' pixels are the previous image; everything else differs.
    Image previous(128, 128);
    // 0x99 matches neither the untouched 0x40 nor the flipped 0xBF, so reading a pixel outside the
    // candidates would make it count as changed.
    for (auto& byte : previous.data) byte = 0x99;
    for (const Rect& rect : c.candidates) {
      // The bounds are cut to the image because a candidate may reach past it: 120 + 50 = 170
      // stops at 128.
      for (std::uint32_t y = rect.y; y < std::min<std::uint32_t>(128, rect.y + rect.height); ++y) {
        for (std::uint32_t x = rect.x; x < std::min<std::uint32_t>(128, rect.x + rect.width); ++x) {
          const std::size_t at = (std::size_t{y} * 128 + x) * 4;
          // Copied from the untouched image and not from `current`, so that touched pixels inside
          // a candidate remain different.
          std::copy_n(before.data.begin() + at, 4, previous.data.begin() + at);
        }
      }
    }
    EXPECT_EQ(changed_tiles_within(current.view(), previous.view(), c.candidates), c.expected);
  }
}

}  // namespace
}  // namespace pellox
