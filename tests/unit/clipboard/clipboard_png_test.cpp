/*
 * Checks that clipboard pictures survive the way to PNG and back, that encoding and decoding keep
 * to their limits, and that fingerprints identify content. Seeded noise images make the results
 * repeatable. Text and picture fingerprints carry different prefixes, and a picture's is taken
 * from its pixels and shape, whatever encoder wrote the file.
 */
#include "engine/clipboard/clipboard_png.h"

#include <gtest/gtest.h>

#include "clipboard_test_images.h"
#include "engine/clipboard/clipboard_fingerprint.h"
#include "engine/clipboard/clipboard_limits.h"

namespace pellox {
namespace {

using test::opaque_image;

TEST(ClipboardPngTest, DecodesWhatItEncodes) {
  RgbaImage image = opaque_image(7, 3, 1);
  image.pixels[3] = 0;  // one transparent pixel survives too
  auto png = encode_clipboard_png(image);
  ASSERT_TRUE(png.has_value()) << png.error();
  auto decoded = decode_clipboard_png(*png);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(*decoded, image);
}

// The file has no alpha channel, so the decoder must fill in 255 to match the opaque image.
TEST(ClipboardPngTest, DecodesPngsOfOtherEncodersToRgba) {
  const RgbaImage image = opaque_image(5, 4, 2);
  auto decoded = decode_clipboard_png(test::rgb_png(image));
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(*decoded, image);
}

TEST(ClipboardPngTest, RefusesPicturesWithTooManyPixelsBeforeDecoding) {
  const auto small = *encode_clipboard_png(opaque_image(1, 1, 3));
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
  };
  // The products are 10 billion, which no longer fits in 32 bits, 34,000,000 and 33,566,721. The
  // pixel data is still that of one pixel, so the expected error has to come from the header.
  for (const Case c : {Case{100'000, 100'000}, Case{1'000'000, 34}, Case{8193, 4097}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    auto decoded = decode_clipboard_png(test::png_claiming_size(small, c.width, c.height));
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), "the image has too many pixels");
  }
}

TEST(ClipboardPngTest, RefusesFilesOverTheByteLimit) {
  const auto png = *encode_clipboard_png(opaque_image(4, 4, 4));
  // The second argument is the byte limit, and it is inclusive: a file of exactly that size
  // decodes, as checked below.
  auto decoded = decode_clipboard_png(png, png.size() - 1);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error(), "the image file is too large");
  EXPECT_TRUE(decode_clipboard_png(png, png.size()).has_value());
}

TEST(ClipboardPngTest, RefusesWhatIsNotAPng) {
  const std::vector<std::uint8_t> junk = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0};
  EXPECT_FALSE(decode_clipboard_png(junk).has_value());
  auto png = *encode_clipboard_png(opaque_image(16, 16, 5));
  // Half a file still begins like a PNG, so this refusal comes from the missing data and not from
  // the signature.
  png.resize(png.size() / 2);
  EXPECT_FALSE(decode_clipboard_png(png).has_value());
}

TEST(ClipboardPngTest, RefusesToEncodeAFileOverTheLimit) {
  // Noise does not compress: 5.8 million opaque pixels make a PNG of about 17.3 MB.
  auto png = encode_clipboard_png(opaque_image(2400, 2400, 6));
  ASSERT_FALSE(png.has_value());
  EXPECT_EQ(png.error(), "the image file is too large");
}

TEST(ClipboardFingerprintTest, FingerprintsTextAsPrefixedSha256) {
  EXPECT_EQ(text_fingerprint("abc"),
            "t:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The "t:" prefix and 64 hex digits.
  EXPECT_EQ(text_fingerprint("abc").size(), 66u);
  EXPECT_NE(text_fingerprint("abc"), text_fingerprint("abd"));
}

TEST(ClipboardFingerprintTest, FingerprintsThePictureNotTheFile) {
  const RgbaImage image = opaque_image(6, 5, 7);
  const auto ours = *encode_clipboard_png(image);
  const auto theirs = test::rgb_png(image);
  // If the two files were equal, the matches below would prove nothing about the encoder.
  ASSERT_NE(ours, theirs);
  const std::string expected = image_fingerprint(image);
  EXPECT_EQ(expected.substr(0, 2), "i:");
  EXPECT_EQ(expected.size(), 66u);
  EXPECT_EQ(image_fingerprint(std::span(ours)).value_or(""), expected);
  EXPECT_EQ(image_fingerprint(std::span(theirs)).value_or(""), expected);
}

TEST(ClipboardFingerprintTest, TellsPicturesApartByPixelsAndShape) {
  const RgbaImage wide = opaque_image(2, 1, 8);
  RgbaImage tall = wide;
  // 2x1 and 1x2 hold the same bytes, so only the dimensions can make the fingerprints differ.
  std::swap(tall.width, tall.height);
  RgbaImage changed = wide;
  changed.pixels[0] ^= 1;
  EXPECT_NE(image_fingerprint(wide), image_fingerprint(tall));
  EXPECT_NE(image_fingerprint(wide), image_fingerprint(changed));
}

TEST(ClipboardFingerprintTest, UpdatesOnlyWhenTheFingerprintChanges) {
  ClipboardFingerprint last;
  EXPECT_TRUE(update_clipboard_fingerprint(last, "t:1"));
  EXPECT_FALSE(update_clipboard_fingerprint(last, "t:1"));
  // The part after the prefix is unchanged; the switch from text to image alone counts as a
  // change.
  EXPECT_TRUE(update_clipboard_fingerprint(last, "i:1"));
  EXPECT_EQ(last.value, "i:1");
}

}  // namespace
}  // namespace pellox
