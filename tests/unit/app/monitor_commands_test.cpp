// The monitor commands over a fake desktop and a scripted clock: the preview's
// size, quality, downscale, timings and JSON form.
#include "app/monitor_commands.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/preview_thumbnail.h"
#include "fakes/fake_frame_feed.h"

namespace pellox {
namespace {

using namespace std::chrono_literals;

TEST(PreviewSize, NeverEnlargesAndKeepsTheAspectRatio) {
  struct Case {
    std::uint32_t width, height, max_width;
    PreviewSize expected;
  };
  const std::vector<Case> cases = {
      {1920, 1080, 0, {1920, 1080}},    {1920, 1080, 2560, {1920, 1080}},
      {1920, 1080, 1920, {1920, 1080}}, {1920, 1080, 1280, {1280, 720}},
      {1920, 1080, 640, {640, 360}},    {1000, 3, 500, {500, 2}},  // 1.5 rounds up
      {3, 1000, 1, {1, 333}},           {0, 0, 100, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(preview_size(c.width, c.height, c.max_width), c.expected)
        << c.width << "x" << c.height << " max " << c.max_width;
  }
}

TEST(PreviewJpegQuality, IsClampedTo60Through95) {
  // The values sit on and next to both bounds. They are kept as int because a uint8_t would be
  // printed as a character in a failure message.
  const std::vector<std::pair<int, int>> cases = {{0, 60},  {10, 60}, {59, 60}, {60, 60},
                                                  {75, 75}, {95, 95}, {96, 95}, {255, 95}};
  for (const auto& [asked, used] : cases) {
    EXPECT_EQ(preview_jpeg_quality(static_cast<std::uint8_t>(asked)), used) << asked;
  }
}

TEST(ThumbnailDownscale, AveragesEachBlockOfSourcePixelsIntoOneTargetPixel) {
  // 4 x 2 pixels: the left 2 x 2 block holds 0, 10, 20, 31 (mean 15.25), the
  // right one 100 four times; the other channels follow the same pattern.
  const std::vector<std::uint8_t> values = {0, 10, 100, 100, 20, 31, 100, 100};
  std::vector<std::uint8_t> rgba;
  for (std::uint8_t v : values) rgba.insert(rgba.end(), {v, v, v, 255});
  // The last number is the row length in bytes: 4 pixels of 4 channels make 16.
  const ImageView source{rgba.data(), 4, 2, 16};
  EXPECT_EQ(thumbnail_downscale(source, {2, 1}),
            (std::vector<std::uint8_t>{15, 15, 15, 255, 100, 100, 100, 255}));
  // The tighter side of the box decides the scale. For the 1280 x 1080 box the width asks for 2/3
  // and the height for 1, so 2/3 wins and gives 1280 x 720. In the last case 1/2 wins over 2/3,
  // and the height of 1.5 rounds up to 2.
  EXPECT_EQ(fit_within({1920, 1080}, {1280, 720}), (ImageSize{1280, 720}));
  EXPECT_EQ(fit_within({1920, 1080}, {1280, 1080}), (ImageSize{1280, 720}));
  EXPECT_EQ(fit_within({1000, 3}, {500, 2}), (ImageSize{500, 2}));
}

// A desktop of one fake monitor and a clock that moves 3 ms at each reading.
struct FakeDesktop {
  FakeDesktop() {
    PlatformMonitor monitor;
    // Wider than 32 bits on purpose: its low 32 bits are 9, the id by which the tests ask for this
    // monitor.
    monitor.handle = 0x1'0000'0009;
    // A negative position, as a monitor left of the origin has, must reach the answer with its
    // sign.
    monitor.x = -1920;
    monitor.width = 200;
    monitor.height = 100;
    feed->add_monitor(monitor, {10, 200, 30});
    parts.backend = feed->backend();
    // The lambda holds this, so a FakeDesktop must not be copied or moved after construction; the
    // clock would go on counting in the old object.
    parts.now = [this] {
      ticks += 3;
      return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ticks));
    };
  }

  std::shared_ptr<test::FakeFrameFeed> feed = test::FakeFrameFeed::create();
  MonitorCommandParts parts;
  int ticks = 0;
};

std::vector<std::uint8_t> decoded_data_url(const std::string& url) {
  const std::string prefix = "data:image/jpeg;base64,";
  EXPECT_TRUE(url.starts_with(prefix));
  const std::string text = url.substr(prefix.size());
  // Decoded bytes are fewer than the Base64 characters, so text.size() is room enough; length then
  // gives the true size. With no end pointer passed, sodium fails on characters left over after
  // the encoded text.
  std::vector<std::uint8_t> bytes(text.size());
  std::size_t length = 0;
  EXPECT_EQ(sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr,
                              &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  bytes.resize(length);
  return bytes;
}

TEST(CaptureMonitorPreview, AnswersTheMonitorItsJpegAndTheTimeOfEachStep) {
  FakeDesktop desktop;
  // The 100 limits the picture's width only; the monitor in the answer keeps its full 200 x 100.
  auto preview = capture_monitor_preview(9, 100, 80, desktop.parts);
  ASSERT_TRUE(preview.has_value()) << preview.error();
  // Unreadable properties take their defaults; the id is the one asked for.
  EXPECT_EQ(preview->monitor, (MonitorInfo{9, "Unknown", -1920, 0, 200, 100, false}));
  const auto jpeg = decoded_data_url(preview->image_base64);
  ASSERT_GE(jpeg.size(), 4u);
  // FF D8 is the marker that opens every JPEG stream.
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  // Clock readings 3 ms apart: start, grab start, grab end, resize end,
  // encode end, finish.
  EXPECT_EQ(preview->capture_time_ms, 3u);
  EXPECT_EQ(preview->resize_time_ms, 3u);
  EXPECT_EQ(preview->encode_time_ms, 3u);
  // Six readings have five gaps between them, 5 * 3 = 15 ms. An added or dropped clock reading in
  // the command changes this total.
  EXPECT_EQ(preview->total_time_ms, 15u);

  // The ordered JSON type keeps insertion order, which is what makes the order of the keys
  // checkable.
  const nlohmann::ordered_json json = monitor_preview_to_json(*preview);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"monitor", "image_base64", "total_time_ms", "capture_time_ms",
                                      "resize_time_ms", "encode_time_ms"}));
  EXPECT_EQ(
      json["monitor"].dump(),
      R"({"id":9,"name":"Unknown","x":-1920,"y":0,"width":200,"height":100,"is_primary":false})");
}

TEST(CaptureMonitorPreview, AnswersTheErrorOfEachStepThatFails) {
  FakeDesktop desktop;
  auto unknown = capture_monitor_preview(4242, 0, 80, desktop.parts);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "Monitor with id 4242 not found");

  // The single failing grab is used up by the next preview, so it does not reach into the steps
  // below.
  desktop.feed->fail_grabs(1, "display lost");
  auto grab = capture_monitor_preview(9, 0, 80, desktop.parts);
  ASSERT_FALSE(grab.has_value());
  EXPECT_EQ(grab.error(), "display lost");

  // This failure lasts, so it comes after the other two. It stops the preview as well, because the
  // monitor is looked up in the listing before a grab.
  desktop.feed->layout()->set(std::unexpected(std::string("no RandR")));
  auto listing = get_monitors(desktop.parts);
  ASSERT_FALSE(listing.has_value());
  EXPECT_EQ(listing.error(), "no RandR");
  auto preview = capture_monitor_preview(9, 0, 80, desktop.parts);
  ASSERT_FALSE(preview.has_value());
  EXPECT_EQ(preview.error(), "no RandR");
}

}  // namespace
}  // namespace pellox
