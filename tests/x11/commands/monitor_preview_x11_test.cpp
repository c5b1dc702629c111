// Monitor list and previews of a real X server's screen: the preview's size
// follows maxWidth and its JPEG quality is clamped to 60..95.
#include <gtest/gtest.h>
#include <sodium.h>
#include <turbojpeg.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/monitor_commands.h"
#include "engine/capture/jpeg_encoder.h"
#include "support/xvfb_server.h"

namespace pellox {
namespace {

const auto* const kXvfb = test::register_xvfb_environment({.width = 1920, .height = 1080});

// Strips the data-URL prefix and decodes the rest. The buffer starts as long as the text, which is
// always enough, and is cut to the decoded length; otherwise zero bytes would trail the image.
std::vector<std::uint8_t> jpeg_of(const MonitorPreview& preview) {
  const std::string prefix = "data:image/jpeg;base64,";
  EXPECT_TRUE(preview.image_base64.starts_with(prefix));
  const std::string text = preview.image_base64.substr(prefix.size());
  std::vector<std::uint8_t> bytes(text.size());
  std::size_t length = 0;
  EXPECT_EQ(sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr,
                              &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  bytes.resize(length);
  return bytes;
}

struct JpegSize {
  int width = 0;
  int height = 0;
};

// Reads the size from the header without decoding pixels. The handle is destroyed before the
// result is checked, so a bad image does not leak it.
std::optional<JpegSize> jpeg_size(std::vector<std::uint8_t>& jpeg) {
  tjhandle handle = tjInitDecompress();
  JpegSize size;
  int subsampling = 0;
  int colourspace = 0;
  const bool ok = tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &size.width, &size.height,
                                      &subsampling, &colourspace) == 0;
  tjDestroy(handle);
  if (!ok) return std::nullopt;
  return size;
}

// The bytes of every quantisation-table segment: they depend on the quality
// the image was encoded at and on nothing else.
std::vector<std::uint8_t> quantisation_tables(const std::vector<std::uint8_t>& jpeg) {
  std::vector<std::uint8_t> tables;
  // Skips the two-byte start-of-image marker, which has no length field.
  std::size_t at = 2;
  // Four readable bytes are needed for a marker and its length. The walk ends at 0xDA, start of
  // scan, because compressed data follows it and not further segments with lengths.
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
    // The length is big-endian and counts its own two bytes but not the marker. Bytes 00 43 give
    // 67: the content is the 65 bytes from at + 4, and the next segment starts at at + 69.
    const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
    if (jpeg[at + 1] == 0xDB && at + 2 + length <= jpeg.size()) {
      tables.insert(tables.end(), jpeg.begin() + at + 4, jpeg.begin() + at + 2 + length);
    }
    at += 2 + length;
  }
  return tables;
}

// Gives the reference for a quality by encoding a small grey image with JpegEncoder. Its content
// and size do not matter, since only the tables are compared.
std::vector<std::uint8_t> tables_at_quality(int quality) {
  std::vector<std::uint8_t> rgba(16 * 16 * 4, 128);
  JpegEncoder encoder;
  auto jpeg = encoder.encode(ImageView{rgba.data(), 16, 16, 16 * 4}, quality);
  EXPECT_TRUE(jpeg.has_value());
  return quantisation_tables(std::vector<std::uint8_t>(jpeg->begin(), jpeg->end()));
}

MonitorInfo first_monitor() {
  auto monitors = get_monitors();
  EXPECT_TRUE(monitors.has_value()) << monitors.error();
  EXPECT_FALSE(monitors->empty());
  return monitors->front();
}

TEST(MonitorCommandsX11, ListsTheScreensMonitor) {
  const MonitorInfo monitor = first_monitor();
  EXPECT_EQ(monitor.width, 1920u);
  EXPECT_EQ(monitor.height, 1080u);
  EXPECT_EQ(monitor.x, 0);
  EXPECT_EQ(monitor.y, 0);
  EXPECT_FALSE(monitor.name.empty());
}

TEST(MonitorCommandsX11, PreviewIsReducedToMaxWidthButNeverEnlarged) {
  const MonitorInfo monitor = first_monitor();
  struct Case {
    std::uint32_t max_width;
    int width, height;
  };
  // 0 means no limit and 2560 is wider than the screen, so both keep the full size. The others
  // keep the proportions: 1080 * 480 / 1920 = 270.
  for (const Case& c :
       {Case{0, 1920, 1080}, Case{2560, 1920, 1080}, Case{1280, 1280, 720}, Case{480, 480, 270}}) {
    auto preview = capture_monitor_preview(monitor.id, c.max_width, 80);
    ASSERT_TRUE(preview.has_value()) << preview.error();
    EXPECT_EQ(preview->monitor, monitor);
    auto jpeg = jpeg_of(*preview);
    const auto size = jpeg_size(jpeg);
    ASSERT_TRUE(size) << c.max_width;
    EXPECT_EQ(size->width, c.width) << c.max_width;
    EXPECT_EQ(size->height, c.height) << c.max_width;
    // The three steps are parts of the total, so their sum may not exceed it; time spent between
    // them makes the total larger.
    EXPECT_LE(preview->capture_time_ms + preview->resize_time_ms + preview->encode_time_ms,
              preview->total_time_ms);
  }
}

TEST(MonitorCommandsX11, PreviewQualityIsClampedTo60Through95) {
  const MonitorInfo monitor = first_monitor();
  // The clamping can be seen only if the tables differ on either side of each limit. If 100 and 95
  // gave equal tables, the loop would pass without any clamping.
  ASSERT_NE(tables_at_quality(100), tables_at_quality(95));
  ASSERT_NE(tables_at_quality(10), tables_at_quality(60));
  // One value above the range, one below and one inside it, which must be used unchanged.
  for (const auto& [asked, used] : {std::pair{100, 95}, std::pair{10, 60}, std::pair{75, 75}}) {
    auto preview = capture_monitor_preview(monitor.id, 320, static_cast<std::uint8_t>(asked));
    ASSERT_TRUE(preview.has_value()) << preview.error();
    EXPECT_EQ(quantisation_tables(jpeg_of(*preview)), tables_at_quality(used)) << asked;
  }
}

TEST(MonitorCommandsX11, PreviewOfAMonitorThatDoesNotExistNamesTheId) {
  const std::uint32_t missing = first_monitor().id + 1000;
  auto preview = capture_monitor_preview(missing, 0, 80);
  ASSERT_FALSE(preview.has_value());
  EXPECT_EQ(preview.error(), "Monitor with id " + std::to_string(missing) + " not found");
}

}  // namespace
}  // namespace pellox
