/*
 * Encodes synthetic desktop images to JPEG and decodes them again with TurboJPEG to judge the
 * result by size, markers, subsampling and mean colour error. The helpers form a chain: one draws
 * a frame, the encoder under test compresses its view, another decodes the bytes and the last
 * measures the difference. Further tests cover output into a buffer supplied by the caller, crops
 * with a wide pitch, ignored alpha, reuse of one encoder over many sizes, and refused input.
 * Encoded bytes live in a buffer the encoder reuses, so tests copy them before encoding again.
 */
#include "engine/capture/jpeg_encoder.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace pellox {
namespace {

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t pitch = 0;
  std::vector<std::uint8_t> bytes;

  // The view points into `bytes`, so the image has to outlive it and the vector must not be
  // resized meanwhile.
  ImageView view() const { return ImageView{bytes.data(), width, height, pitch}; }
};

// Desktop-like content: a smooth gradient backdrop, a flat window, dark text-like strokes on it.
Image desktop_frame(std::uint32_t width, std::uint32_t height, std::size_t extra_pitch = 0,
                    std::uint8_t alpha = 255) {
  Image image{width, height, std::size_t{width} * 4 + extra_pitch, {}};
  // Fills the padding after each row as well, so an encoder that ignored the pitch would take 0x5A
  // bytes for pixels.
  image.bytes.assign(image.pitch * height, 0x5A);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = image.bytes.data() + y * image.pitch + x * 4;
      // For a 320x240 frame the window covers x from 81 to 239 and y from 49 to 191.
      const bool window =
          x > width / 4 && x < width * 3 / 4 && y > height / 5 && y < height * 4 / 5;
      // Blue, green, red, as the encoder takes them.
      if (window) {
        // Ten rows of every 16 carry strokes: a vertical one every seven pixels and a horizontal
        // one on the fifth row. The other six rows stay blank, like line spacing.
        const bool stroke = (y % 16) < 10 && ((x % 7) == 2 || (y % 16) == 4);
        p[2] = p[1] = stroke ? 40 : 245;
        p[0] = stroke ? 50 : 240;
      } else {
        // Multiplying before dividing keeps the slope in integer arithmetic. At width 320 the red
        // channel runs from 40 to 40 + 319 * 150 / 320 = 189, which fits a byte.
        p[2] = static_cast<std::uint8_t>(40 + x * 150 / width);
        p[1] = static_cast<std::uint8_t>(80 + y * 120 / height);
        p[0] = 170;
      }
      p[3] = alpha;
    }
  }
  return image;
}

// Subsampling starts at -1, which equals no valid TJSAMP value, so a failed decode cannot pass
// that check by accident.
struct Decoded {
  int width = 0;
  int height = 0;
  int subsampling = -1;
  // In the encoder's input order: blue, green, red, unused.
  std::vector<std::uint8_t> bgrx;
};

// A decoding error is recorded as a test failure but does not stop the caller. If the header
// cannot be read, the result has zero size and no pixels.
Decoded decode(std::span<const std::uint8_t> jpeg) {
  // The deleter frees the decompressor on the early return too.
  std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
  Decoded out;
  int colorspace = 0;
  if (tjDecompressHeader3(handle.get(), jpeg.data(), jpeg.size(), &out.width, &out.height,
                          &out.subsampling, &colorspace) != 0) {
    ADD_FAILURE() << tjGetErrorStr2(handle.get());
    return out;
  }
  out.bgrx.resize(std::size_t(out.width) * out.height * 4);
  // The pitch of 0 tells TurboJPEG that rows are packed, the layout the error measure indexes.
  if (tjDecompress2(handle.get(), jpeg.data(), jpeg.size(), out.bgrx.data(), out.width, 0,
                    out.height, TJPF_BGRX, 0) != 0) {
    ADD_FAILURE() << tjGetErrorStr2(handle.get());
  }
  return out;
}

// Mean absolute difference over the blue, green and red channels.
double mean_error(const ImageView& original, const Decoded& decoded) {
  // Both images must have the same size, because the decoded pixels are indexed with the
  // original's width. The original is read row by row through its pitch, so crops work as well.
  double total = 0;
  for (std::uint32_t y = 0; y < original.height; ++y) {
    for (std::uint32_t x = 0; x < original.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        total += std::abs(int{original.row(y)[x * 4 + c]} -
                          int{decoded.bgrx[(std::size_t{y} * original.width + x) * 4 + c]});
      }
    }
  }
  return total / (double(original.width) * original.height * 3);
}

TEST(JpegEncoder, EncodesAFrameThatDecodesBackWithinJpegTolerance) {
  const Image frame = desktop_frame(320, 240);
  JpegEncoder encoder;
  struct Case {
    int quality;
    double max_mean_error;
  };
  // These start values let the first quality pass the comparisons below. The cases must stay in
  // rising quality, since each is compared with the one before.
  std::size_t previous_size = 0;
  double previous_error = 1e9;
  for (const Case& c : {Case{48, 6.0}, Case{72, 4.5}, Case{92, 2.0}}) {
    SCOPED_TRACE("quality " + std::to_string(c.quality));
    const auto jpeg = encoder.encode(frame.view(), c.quality);
    ASSERT_TRUE(jpeg.has_value()) << jpeg.error();
    ASSERT_GT(jpeg->size(), 4u);
    // A JPEG stream opens with the marker FF D8 and closes with FF D9, so these four bytes show
    // that it is complete at both ends.
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);
    EXPECT_EQ((*jpeg)[jpeg->size() - 2], 0xFF);
    EXPECT_EQ((*jpeg)[jpeg->size() - 1], 0xD9);
    const Decoded decoded = decode(*jpeg);
    EXPECT_EQ(decoded.width, 320);
    EXPECT_EQ(decoded.height, 240);
    // 4:2:0 stores colour at half resolution on both axes, which accounts for part of the error
    // allowed at the sharp strokes.
    EXPECT_EQ(decoded.subsampling, TJSAMP_420);
    const double error = mean_error(frame.view(), decoded);
    EXPECT_LT(error, c.max_mean_error);
    // A higher quality spends more bytes to come closer.
    EXPECT_GT(jpeg->size(), previous_size);
    EXPECT_LT(error, previous_error);
    previous_size = jpeg->size();
    previous_error = error;
  }
}

TEST(JpegEncoder, EncodesIntoTheCallersBufferTheSameJpeg) {
  const Image frame = desktop_frame(320, 240);
  JpegEncoder encoder;
  const auto own = encoder.encode(frame.view(), 80);
  ASSERT_TRUE(own.has_value()) << own.error();
  // Copied out because the span refers to the encoder's own buffer, which a later encode may
  // overwrite.
  const std::vector<std::uint8_t> expected(own->begin(), own->end());
  std::vector<std::uint8_t> buffer;
  // The callback is told the largest size the JPEG may need and hands back room for it. The
  // returned size is what was really written, so only that much of the buffer is compared.
  const auto size = encoder.encode_into(frame.view(), 80, [&](std::size_t most) {
    buffer.resize(most);
    return std::span<std::uint8_t>(buffer);
  });
  ASSERT_TRUE(size.has_value()) << size.error();
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + *size), expected);
  // Less room than the bound is refused before anything is written.
  std::vector<std::uint8_t> small(64, 0);
  // This callback ignores the requested size and offers 64 bytes, so the encoder has to check the
  // span it gets back.
  const auto refused = encoder.encode_into(
      frame.view(), 80, [&](std::size_t) { return std::span<std::uint8_t>(small); });
  EXPECT_FALSE(refused.has_value());
  EXPECT_EQ(small, std::vector<std::uint8_t>(64, 0));
}

TEST(JpegEncoder, EncodesACropThroughItsPitch) {
  // Rows are 640 * 4 + 64 = 2624 bytes apart. The crop starts at (150, 90), outside the window
  // that begins at (161, 97), so it holds backdrop, window edge and strokes.
  const Image frame = desktop_frame(640, 480, 64);
  const ImageView crop = frame.view().crop(150, 90, 130, 70);
  JpegEncoder encoder;
  const auto jpeg = encoder.encode(crop, 90);
  ASSERT_TRUE(jpeg.has_value()) << jpeg.error();
  const Decoded decoded = decode(*jpeg);
  EXPECT_EQ(decoded.width, 130);
  EXPECT_EQ(decoded.height, 70);
  EXPECT_LT(mean_error(crop, decoded), 3.5);
}

TEST(JpegEncoder, IgnoresTheAlphaChannel) {
  JpegEncoder encoder;
  const auto opaque = encoder.encode(desktop_frame(96, 64, 0, 255).view(), 72);
  ASSERT_TRUE(opaque.has_value()) << opaque.error();
  // The first result must be copied before the second encode reuses the buffer; otherwise the
  // comparison would set the second JPEG against itself.
  const std::vector<std::uint8_t> first(opaque->begin(), opaque->end());
  const auto clear = encoder.encode(desktop_frame(96, 64, 0, 0).view(), 72);
  ASSERT_TRUE(clear.has_value()) << clear.error();
  EXPECT_EQ(first, std::vector<std::uint8_t>(clear->begin(), clear->end()));
}

TEST(JpegEncoder, ReusedEncoderFollowsEverySizeChange) {
  JpegEncoder encoder;
  // The largest size comes first so that the buffer has its full capacity from the start. Sizes
  // such as 7x3 and 33x65 are not whole multiples of a 16 pixel JPEG block, and full HD returns
  // after a tiny image.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
      {1920, 1080}, {64, 64}, {1366, 768}, {7, 3}, {1920, 1080}, {1, 1}, {33, 65}};
  const std::uint8_t* buffer = nullptr;
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const Image frame = desktop_frame(w, h);
    const auto jpeg = encoder.encode(frame.view(), 80);
    ASSERT_TRUE(jpeg.has_value()) << jpeg.error();
    // Sized for the largest frame first, the output buffer is never replaced.
    if (buffer == nullptr) buffer = jpeg->data();
    EXPECT_EQ(jpeg->data(), buffer);
    const Decoded decoded = decode(*jpeg);
    EXPECT_EQ(decoded.width, int(w));
    EXPECT_EQ(decoded.height, int(h));
    // Loose enough for a 7x3 image of hard edges, far below what a mixed-up buffer gives.
    EXPECT_LT(mean_error(frame.view(), decoded), 16.0);
  }
}

TEST(JpegEncoder, RefusesEmptyImagesAndQualitiesOutsideTheScale) {
  const Image frame = desktop_frame(16, 16);
  const std::uint8_t byte = 0;
  JpegEncoder encoder;
  // The pointers in the last three views are valid, so the refusal must come from the zero side or
  // the short pitch: 63 bytes cannot hold 16 pixels of 4 bytes.
  for (const ImageView& empty :
       {ImageView{}, ImageView{&byte, 0, 16, 64}, ImageView{&byte, 16, 0, 64},
        ImageView{frame.bytes.data(), 16, 16, 63}}) {
    const auto jpeg = encoder.encode(empty, 72);
    ASSERT_FALSE(jpeg.has_value());
    EXPECT_EQ(jpeg.error(), "cannot encode an empty image");
  }
  for (int quality : {0, 101, -5}) {
    const auto jpeg = encoder.encode(frame.view(), quality);
    ASSERT_FALSE(jpeg.has_value());
    EXPECT_EQ(jpeg.error(), "JPEG quality " + std::to_string(quality) + " is outside 1..100");
  }
  // A refusal leaves the encoder usable.
  EXPECT_TRUE(encoder.encode(frame.view(), 1).has_value());
  // 1 and 100 are the accepted ends of the scale, next to the refused 0 and 101.
  EXPECT_TRUE(encoder.encode(frame.view(), 100).has_value());
}

}  // namespace
}  // namespace pellox
