/*
 * Copies rectangles out of a small four-byte-per-pixel image and checks which rows arrive and in
 * what order. The source image stores each pixel's coordinates in its first two bytes, so the
 * output itself tells where a pixel came from. A table covers regions that lie partly or wholly
 * outside the image, and separate tests look at row packing, a region wider than the rest of its
 * line, and a huge size.
 */
#include "engine/capture/crop_region.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pellox {
namespace {

// A w x h image whose pixel (x, y) holds bytes (x, y, 0, 255).
std::vector<std::uint8_t> coordinate_image(std::uint32_t w, std::uint32_t h) {
  // The coordinates are stored as single bytes, so they are unique only up to 256 pixels a side;
  // the tests use 16 by 8.
  std::vector<std::uint8_t> image;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      image.insert(image.end(),
                   {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0, 255});
    }
  }
  return image;
}

// `first_x` and `first_y` are checked only when rows are expected.
struct CropCase {
  const char* name;
  Rect region;
  std::size_t expected_rows;
  // The first pixel of the first copied row.
  std::uint8_t first_x;
  std::uint8_t first_y;
};

class CropRegionTest : public ::testing::TestWithParam<CropCase> {};

TEST_P(CropRegionTest, CopiesTheRowsThatLieInsideTheImage) {
  const CropCase& c = GetParam();
  const auto image = coordinate_image(16, 8);
  const CroppedRegion cropped = crop_region(image, 16, c.region);
  // The row length follows the requested width even when no row is copied.
  EXPECT_EQ(cropped.row_length, c.region.width * 4u);
  ASSERT_EQ(cropped.bytes.size(), cropped.row_length * c.expected_rows);
  // With no rows the byte vector is empty, so reading its first pixel would be out of bounds.
  if (c.expected_rows == 0) return;
  EXPECT_EQ(cropped.bytes[0], c.first_x);
  EXPECT_EQ(cropped.bytes[1], c.first_y);
}

// The region at y = 6 with 5 rows keeps rows 6 and 7 of the 8. A negative origin moves to zero
// without shrinking the size, so 4 by 2 still gives two rows. In the last case the row starts at
// byte (7 * 16 + 8) * 4 = 480 and needs 64 more, past the 512 byte buffer.
INSTANTIATE_TEST_SUITE_P(
    Regions, CropRegionTest,
    ::testing::Values(CropCase{"InsideRegionIsCopiedWhole", {3, 2, 4, 3}, 3, 3, 2},
                      CropCase{"WholeImage", {0, 0, 16, 8}, 8, 0, 0},
                      CropCase{"RowsPastTheLastLineAreLeftOut", {0, 6, 4, 5}, 2, 0, 6},
                      CropCase{"NegativeOriginStartsAtZero", {-5, -3, 4, 2}, 2, 0, 0},
                      CropCase{"RegionBelowTheImageGivesNothing", {0, 8, 4, 2}, 0, 0, 0},
                      CropCase{"RowRunningPastTheEndOfTheBufferIsLeftOut", {8, 7, 16, 1}, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CropRegion, RowsOfTheRegionFollowEachOther) {
  const auto image = coordinate_image(16, 8);
  const CroppedRegion cropped = crop_region(image, 16, {14, 1, 2, 2});
  EXPECT_EQ(cropped.bytes, (std::vector<std::uint8_t>{14, 1, 0, 255, 15, 1, 0, 255,  //
                                                      14, 2, 0, 255, 15, 2, 0, 255}));
}

TEST(CropRegion, WideRegionTakesBytesOfTheNextLine) {
  // The right edge is not checked against the stride: callers only ask for
  // regions inside the frame.
  const auto image = coordinate_image(16, 8);
  // The copy starts at byte 60 and takes 8, crossing the line end at byte 64 into pixel (0, 1).
  const CroppedRegion cropped = crop_region(image, 16, {15, 0, 2, 1});
  EXPECT_EQ(cropped.bytes, (std::vector<std::uint8_t>{15, 0, 0, 255, 0, 1, 0, 255}));
}

TEST(CropRegion, HugeRegionDoesNotReserveBeyondTheImage) {
  const auto image = coordinate_image(16, 8);
  const CroppedRegion cropped = crop_region(image, 16, {0, 0, 0xFFFF'FFFFu, 0xFFFF'FFFFu});
  EXPECT_TRUE(cropped.bytes.empty());
  // The reserve must be bounded by the 512 byte source, not by the requested width times height.
  EXPECT_LE(cropped.bytes.capacity(), image.size());
}

}  // namespace
}  // namespace pellox
