#include "engine/session/picture_parts.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace pellox {
namespace {

TEST(PictureBands, SplitAGuessedTooLargeRegionIntoTheFewestBandsOfWholeBlockRows) {
  struct Case {
    const char* name;
    Rect region;
    std::optional<std::size_t> guessed;
    std::optional<std::size_t> bound;
    std::vector<Rect> bands;
  };
  const Rect whole{0, 0, 1280, 720};
  const std::vector<Case> cases = {
      {"no guess", whole, std::nullopt, 30'000, {whole}},
      {"no bound", whole, 200'000, std::nullopt, {whole}},
      {"fits", whole, 30'000, 30'000, {whole}},
      // 45 block rows in 3 bands of 15.
      {"just over",
       whole,
       60'001,
       30'000,
       {{0, 0, 1280, 240}, {0, 240, 1280, 240}, {0, 480, 1280, 240}}},
      // 45 block rows in 7 bands: 7 rows each, the last one shorter.
      {"seven",
       whole,
       200'000,
       30'000,
       {{0, 0, 1280, 112},
        {0, 112, 1280, 112},
        {0, 224, 1280, 112},
        {0, 336, 1280, 112},
        {0, 448, 1280, 112},
        {0, 560, 1280, 112},
        {0, 672, 1280, 48}}},
      // Never thinner than one block row; an uneven height ends in a short band.
      {"crop",
       {64, 100, 200, 40},
       1'000'000,
       10,
       {{64, 100, 200, 16}, {64, 116, 200, 16}, {64, 132, 200, 8}}},
      {"one block row", {0, 0, 640, 16}, 1'000'000, 10, {{0, 0, 640, 16}}},
  };
  for (const Case& c : cases) {
    std::vector<Rect> bands{{1, 2, 3, 4}};  // what was there before is replaced
    picture_bands(c.region, c.guessed, c.bound, bands);
    EXPECT_EQ(bands, c.bands) << c.name;
  }
}

TEST(PictureSizeGuess, FollowsTheBytesPerPixelOfThePicturesEncodedLast) {
  PictureSizeGuess guess;
  EXPECT_EQ(guess.guess({0, 0, 100, 100}), std::nullopt);
  guess.record({0, 0, 100, 100}, 10'000);  // 1 byte a pixel
  EXPECT_EQ(guess.guess({0, 0, 200, 100}), 20'000u);
  guess.record({0, 0, 10, 10}, 300);  // 3 a pixel, weighed half against the rest
  EXPECT_EQ(guess.guess({0, 0, 100, 100}), 20'000u);
  // An empty region tells nothing.
  guess.record({0, 0, 0, 10}, 500);
  EXPECT_EQ(guess.guess({0, 0, 100, 100}), 20'000u);
}

}  // namespace
}  // namespace pellox
