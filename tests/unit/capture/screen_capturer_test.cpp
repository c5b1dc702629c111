/*
 * Runs capture_frame on a ScreenCapturer over fake monitors and fake grabs, and checks the dirty
 * rectangles, the opening and reopening of the monitor and the error texts. The fixture's layout
 * and grab queue are shared with the fakes that its backend creates, so a test scripts what comes
 * next by queueing images or errors and by changing the layout between captures. The order of the
 * queue is the order of the grabs, also across a reopen. The last tests queue damage reports and
 * count whole grabs; there it matters whether a capture gets the same CapturedFrame as the one
 * before.
 */
#include "engine/capture/screen_capturer.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "fakes/fake_frame_source.h"
#include "fakes/fake_monitor_enumerator.h"

namespace pellox {
namespace {

using test::FakeFrameSource;
using test::FakeGrab;
using test::FakeMonitorEnumerator;
using test::FakeMonitorLayout;
using test::solid_image;

// Copies the bytes into a vector, which compares directly with a fake image's rgba and prints in a
// failure.
std::vector<std::uint8_t> pixels_of(const CapturedFrame& frame) {
  return {frame.data.begin(), frame.data.end()};
}

// The image the capturer compares its next grab with: the open source's pixels while they hold
// the last grab, else the copy kept of it.
std::vector<std::uint8_t> compared_next(const ScreenCapturer& capturer) {
  if (capturer.last_output != nullptr) {
    const auto pixels = capturer.source->pixels();
    return {pixels.begin(), pixels.end()};
  }
  // The kept copy is a bare buffer, so its end comes from previous_bytes.
  return {capturer.previous_frame.get(), capturer.previous_frame.get() + capturer.previous_bytes};
}

// Name, y and the primary flag are the same for each monitor made here, so a test can only tell
// them apart by handle, position and size.
PlatformMonitor monitor(std::uint64_t handle, std::int32_t x, std::uint32_t width,
                        std::uint32_t height) {
  return {.handle = handle,
          .name = "M",
          .x = x,
          .y = 0,
          .width = width,
          .height = height,
          .is_primary = false};
}

// Gives each test two monitors, an empty grab queue and an empty frame. The backend's opener
// captures `this`, so a capturer made from it must not open a monitor after the fixture is gone.
class ScreenCapturerTest : public ::testing::Test {
 protected:
  ScreenCapturerTest() {
    // The second handle needs more than 32 bits. Its low half is 0x20, the id by which tests ask
    // for it, while the source must be opened with the full handle.
    layout->set(std::vector{monitor(0x10, 0, 128, 64), monitor(0x1'0000'0020ull, 1920, 128, 64)});
  }

  // Builds the two factories a capturer needs: one lists the monitors, the other opens one. Each
  // opening makes a new source over the same queue, so a reopened capturer goes on with the next
  // queued grab.
  CaptureBackend backend() {
    return {[layout = layout]() -> std::expected<std::unique_ptr<MonitorEnumerator>, std::string> {
              return std::make_unique<FakeMonitorEnumerator>(layout);
            },
            [this](const PlatformMonitor& opened)
                -> std::expected<std::unique_ptr<FrameSource>, std::string> {
              opened_handles.push_back(opened.handle);
              return std::make_unique<FakeFrameSource>(grabs);
            }};
  }

  // Takes an image or a std::unexpected text, which makes that grab fail.
  void queue(FakeGrab grab) { grabs->push_back(std::move(grab)); }

  std::shared_ptr<FakeMonitorLayout> layout = std::make_shared<FakeMonitorLayout>();
  std::shared_ptr<std::deque<FakeGrab>> grabs = std::make_shared<std::deque<FakeGrab>>();
  // One entry per opening, in order, so its size also reveals a reopen.
  std::vector<std::uint64_t> opened_handles;
  // Reused by the captures of a test, as partial updates build on the pixels it already holds.
  CapturedFrame frame;
};

TEST_F(ScreenCapturerTest, FirstGrabOpensTheMonitorAndReportsTheWholeFrame) {
  ScreenCapturer capturer(backend(), 0x20);
  auto image = solid_image(128, 64);
  image.area.x = 1920;
  queue(image);
  ASSERT_TRUE(capture_frame(capturer, frame).has_value());
  // Asked for 0x20, the capturer must pass on the whole 64-bit handle and not the shortened id.
  EXPECT_EQ(opened_handles, (std::vector<std::uint64_t>{0x1'0000'0020ull}));
  EXPECT_TRUE(capturer.opened);
  EXPECT_EQ(capturer.origin_x, 1920);
  EXPECT_EQ(frame.monitor_id, 0x20u);
  EXPECT_EQ(frame.width, 128u);
  EXPECT_EQ(frame.height, 64u);
  // Rows have no padding: 128 pixels of 4 bytes are 512.
  EXPECT_EQ(frame.stride, 512u);
  EXPECT_EQ(pixels_of(frame), image.rgba);
  // This many milliseconds is about 50 years, so a clock that counts from the machine's start
  // would fail here.
  EXPECT_GT(frame.timestamp_ms, 1'600'000'000'000u);
  EXPECT_EQ(frame.dirty, (std::vector<Rect>{{0, 0, 128, 64}}));
}

TEST_F(ScreenCapturerTest, LaterGrabsReportOnlyChangedTilesWithoutEnumeratingAgain) {
  ScreenCapturer capturer(backend(), 0x10);
  auto changed = solid_image(128, 64);
  // Byte 5520 is the first of pixel (100, 10). Its x lies between 64 and 127, so the second
  // 64-pixel tile is the one expected to be dirty.
  changed.rgba[(10 * 128 + 100) * 4] = 0x01;
  queue(solid_image(128, 64));
  queue(solid_image(128, 64));
  queue(changed);
  ASSERT_TRUE(capture_frame(capturer, frame).has_value());
  // Taken after the first capture, as opening the monitor has to read the layout; the captures
  // that follow must not add to it.
  const int reads_after_open = layout->reads();
  ASSERT_TRUE(capture_frame(capturer, frame).has_value());
  EXPECT_TRUE(frame.dirty.empty());
  ASSERT_TRUE(capture_frame(capturer, frame).has_value());
  EXPECT_EQ(frame.dirty, (std::vector<Rect>{{64, 0, 64, 64}}));
  EXPECT_EQ(layout->reads(), reads_after_open);
}

// The third grab repeats the second and the fourth returns to the first. A capturer that kept
// comparing with the first image would report the corner for the third grab and nothing for the
// fourth.
TEST_F(ScreenCapturerTest, EachGrabIsComparedWithTheOneBeforeIt) {
  ScreenCapturer capturer(backend(), 0x10);
  auto changed = solid_image(128, 64);
  // Byte 32766 of 32768 belongs to the bottom right pixel, so a comparison that stops short of the
  // end would miss it.
  changed.rgba[(63 * 128 + 127) * 4 + 2] = 0x77;
  queue(solid_image(128, 64));
  queue(changed);
  queue(changed);
  queue(solid_image(128, 64));
  std::vector<std::vector<Rect>> reported;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(capture_frame(capturer, frame).has_value());
    reported.push_back(frame.dirty);
  }
  const Rect corner{64, 0, 64, 64};
  EXPECT_EQ(reported, (std::vector<std::vector<Rect>>{{{0, 0, 128, 64}}, {corner}, {}, {corner}}));
  EXPECT_EQ(compared_next(capturer), solid_image(128, 64).rgba);
}

TEST_F(ScreenCapturerTest, GrabOfTheWrongSizeFails) {
  ScreenCapturer capturer(backend(), 0x10);
  auto short_image = solid_image(128, 64);
  // The area still says 128x64, which needs 32768 bytes. The mismatch must fail the capture before
  // the image is stored for comparison.
  short_image.rgba.resize(100);
  queue(short_image);
  const auto result = capture_frame(capturer, frame);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "grabbed frame has the wrong size");
  EXPECT_FALSE(capturer.has_previous_frame);
}

TEST_F(ScreenCapturerTest, DroppedPreviousFrameGivesTheWholeFrameAgain) {
  ScreenCapturer capturer(backend(), 0x10);
  queue(solid_image(128, 64));
  queue(solid_image(128, 64));
  ASSERT_TRUE(capture_frame(capturer, frame).has_value());
  // Both queued images are equal, so without this call the second capture would report no tiles.
  drop_previous_frame(capturer);
  ASSERT_TRUE(capture_frame(capturer, frame).has_value());
  EXPECT_EQ(frame.dirty, (std::vector<Rect>{{0, 0, 128, 64}}));
}

// No monitor matches, so the capture fails with nothing queued, and the id appears in the text in
// decimal.
TEST_F(ScreenCapturerTest, UnknownMonitorIsReportedByIdAndLeavesTheCapturerUnopened) {
  ScreenCapturer capturer(backend(), 99);
  const auto result = capture_frame(capturer, frame);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Monitor 99 not found");
  EXPECT_FALSE(capturer.opened);
}

// The enumerator's own text must come through unchanged, not replaced by a "not found" message.
TEST_F(ScreenCapturerTest, EnumerationFailureAnswersItsText) {
  layout->set(std::unexpected(std::string("cannot open X display :99")));
  ScreenCapturer capturer(backend(), 0x10);
  const auto result = capture_frame(capturer, frame);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "cannot open X display :99");
}

TEST_F(ScreenCapturerTest, FailedGrabKeepsThePreviousFrameAndReopensOnTheNextGrab) {
  ScreenCapturer capturer(backend(), 0x10);
  queue(solid_image(128, 64));
  queue(std::unexpected(std::string("Monitor 16 not found")));
  queue(solid_image(128, 64));
  ASSERT_TRUE(capture_frame(capturer, frame).has_value());
  // The failed grab closes the source, yet the image before it must stay available for comparison.
  // The third capture opens the monitor a second time and, finding equal pixels, reports no tiles.
  const auto failed = capture_frame(capturer, frame);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Monitor 16 not found");
  EXPECT_FALSE(capturer.opened);
  ASSERT_TRUE(capturer.has_previous_frame);
  EXPECT_EQ(compared_next(capturer), solid_image(128, 64).rgba);
  ASSERT_TRUE(capture_frame(capturer, frame).has_value());
  EXPECT_EQ(opened_handles.size(), 2u);
  EXPECT_TRUE(frame.dirty.empty());
}

TEST_F(ScreenCapturerTest, VanishedMonitorFailsUntilItIsBack) {
  ScreenCapturer capturer(backend(), 0x20);
  queue(solid_image(128, 64));
  queue(std::unexpected(std::string("Monitor 32 not found")));
  ASSERT_TRUE(capture_frame(capturer, frame).has_value());
  layout->set(std::vector{monitor(0x10, 0, 128, 64)});
  // This failure is the queued error from the source still open. The next call has to look the
  // monitor up again and fails because the layout no longer lists it.
  EXPECT_FALSE(capture_frame(capturer, frame).has_value());
  const auto missing = capture_frame(capturer, frame);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Monitor 32 not found");
  // The monitor returns with another handle, 0x20 without the high half, and still matches the id.
  layout->set(std::vector{monitor(0x20, 0, 128, 64)});
  queue(solid_image(128, 64));
  EXPECT_TRUE(capture_frame(capturer, frame).has_value());
}

// Both shapes take 32768 bytes, so comparing buffer sizes would not notice the change; width and
// height have to be compared too.
TEST_F(ScreenCapturerTest, ResolutionChangeWithTheSameByteCountGivesTheWholeFrame) {
  ScreenCapturer capturer(backend(), 0x10);
  queue(solid_image(128, 64));
  queue(solid_image(64, 128));
  ASSERT_TRUE(capture_frame(capturer, frame).has_value());
  ASSERT_TRUE(capture_frame(capturer, frame).has_value());
  EXPECT_EQ(frame.dirty, (std::vector<Rect>{{0, 0, 64, 128}}));
}

TEST_F(ScreenCapturerTest, ResetBindsToTheNewMonitorFromScratch) {
  ScreenCapturer capturer(backend(), 0x10);
  queue(solid_image(128, 64));
  ASSERT_TRUE(capture_frame(capturer, frame).has_value());
  reset_capturer(capturer, 0x20);
  EXPECT_FALSE(capturer.opened);
  EXPECT_FALSE(capturer.has_previous_frame);
  EXPECT_EQ(capturer.previous_width, 0u);
  EXPECT_EQ(capturer.origin_x, 0);
  // Looks the same as the image grabbed from the first monitor, so the whole-frame report below
  // shows that nothing was compared across the reset.
  auto image = solid_image(128, 64);
  image.area.x = 1920;
  queue(image);
  ASSERT_TRUE(capture_frame(capturer, frame).has_value());
  EXPECT_EQ(opened_handles.back(), 0x1'0000'0020ull);
  EXPECT_EQ(frame.monitor_id, 0x20u);
  EXPECT_EQ(frame.dirty, (std::vector<Rect>{{0, 0, 128, 64}}));
}

// An image as a source that follows the screen's damage reports it: only
// `changed` was rewritten.
test::FakeImage damaged(test::FakeImage image, std::vector<GrabbedRect> changed) {
  // An empty list is a report as well: nothing was rewritten since the last grab.
  image.area.changed = std::move(changed);
  return image;
}

// Call it only after a capture has opened the source, which is dereferenced here. The cast is to a
// reference, so a source of another type throws std::bad_cast.
int whole_grabs(const ScreenCapturer& capturer) {
  return dynamic_cast<const FakeFrameSource&>(*capturer.source).whole_grabs();
}

TEST_F(ScreenCapturerTest, QuietScreenReportsNoTilesAndKeepsThePixelsWithoutAWholeGrab) {
  ScreenCapturer capturer(backend(), 0x10);
  const auto image = solid_image(128, 64, 0xFF102030u);
  queue(image);
  queue(damaged(image, {}));
  queue(damaged(image, {}));
  ASSERT_TRUE(capture_frame(capturer, frame).has_value());
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(capture_frame(capturer, frame).has_value());
    EXPECT_TRUE(frame.dirty.empty());
    EXPECT_EQ(pixels_of(frame), image.rgba);
    EXPECT_EQ(frame.width, 128u);
  }
  // Only the first capture takes the whole image; the two quiet ones rely on the damage report.
  EXPECT_EQ(whole_grabs(capturer), 1);
}

TEST_F(ScreenCapturerTest, ReportedChangesYieldExactlyTheTilesWhosePixelsDiffer) {
  // `changed` is the damage the source reports, `dirty` the tiles the frame must then list.
  struct Case {
    const char* what;
    std::vector<GrabbedRect> changed;
    std::vector<Rect> dirty;
  };
  // The new image differs from the first only at (70, 10).
  const std::vector<Case> cases = {
      {"one rectangle around the change", {{66, 8, 8, 8}}, {{64, 0, 64, 64}}},
      {"damage wider than the change", {{0, 0, 128, 64}}, {{64, 0, 64, 64}}},
      {"damage where nothing differs", {{0, 0, 10, 10}}, {}},
      {"two rectangles, one on the change", {{1, 1, 2, 2}, {70, 10, 1, 1}}, {{64, 0, 64, 64}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenCapturer capturer(backend(), 0x10);
    CapturedFrame reused;
    auto changed = solid_image(128, 64);
    // Byte 5401 lies in pixel (70, 10), inside the tile that starts at x 64.
    changed.rgba[(10 * 128 + 70) * 4 + 1] = 0x55;
    queue(solid_image(128, 64));
    queue(damaged(changed, c.changed));
    ASSERT_TRUE(capture_frame(capturer, reused).has_value());
    ASSERT_TRUE(capture_frame(capturer, reused).has_value());
    EXPECT_EQ(reused.dirty, c.dirty);
    // The frame handed out and the image compared next must stay equal, even where the damage
    // missed the changed pixel; if they drifted apart, later captures would report the wrong
    // tiles.
    EXPECT_EQ(compared_next(capturer), pixels_of(reused));
    EXPECT_EQ(whole_grabs(capturer), 1);
  }
}

TEST_F(ScreenCapturerTest, ForcedKeyFrameOrAnotherFrameBufferGrabsTheWholeImage) {
  ScreenCapturer capturer(backend(), 0x10);
  auto current = solid_image(128, 64, 0xFF0000FFu);
  queue(solid_image(128, 64));
  // Queued as damage reports, but each must be taken as a whole grab.
  queue(damaged(current, {}));
  queue(damaged(current, {}));
  ASSERT_TRUE(capture_frame(capturer, frame).has_value());
  // The queued report claims no damage although the colour differs from the first image, so
  // trusting it here would return the old pixels.
  drop_previous_frame(capturer);
  ASSERT_TRUE(capture_frame(capturer, frame).has_value());
  EXPECT_EQ(frame.dirty, (std::vector<Rect>{{0, 0, 128, 64}}));
  EXPECT_EQ(pixels_of(frame), current.rgba);
  // This buffer holds nothing of the last grab, so a partial update could not fill it. The
  // comparison still uses the previous image, which is equal, so no tile is dirty.
  CapturedFrame fresh;
  ASSERT_TRUE(capture_frame(capturer, fresh).has_value());
  EXPECT_TRUE(fresh.dirty.empty());
  EXPECT_EQ(pixels_of(fresh), current.rgba);
  EXPECT_EQ(whole_grabs(capturer), 3);
}

}  // namespace
}  // namespace pellox
