#pragma once

// A desktop of fake monitors whose pixels the test paints while a capturer
// grabs them: every grab copies the monitor's current image into the
// caller's buffer (reusing it, as the real source does). Grabs can be made to
// fail, and a hook runs inside each grab (to let a fake clock move, say).
// Safe from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/capture/capture_backend.h"
#include "engine/capture/rect.h"
#include "fake_monitor_enumerator.h"

namespace pellox::test {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
};

class FakeFrameFeed : public std::enable_shared_from_this<FakeFrameFeed> {
 public:
  static std::shared_ptr<FakeFrameFeed> create();

  // A monitor listed after those added before, its image filled with `colour`.
  void add_monitor(const PlatformMonitor& monitor, Rgb colour = {});
  // Paints the part of `area` inside the monitor's image.
  void fill(std::uint64_t handle, Rect area, Rgb colour);
  // Replaces a monitor's image by `rgba` (width x height x 4 bytes) of a new size.
  void set_image(std::uint64_t handle, std::uint32_t width, std::uint32_t height,
                 std::vector<std::uint8_t> rgba);
  // The next `count` grabs fail with `error`.
  void fail_grabs(int count, std::string error);
  void on_grab(std::function<void()> hook);
  int grab_count() const;

  // Monitor enumeration (through FakeMonitorEnumerator) and frame sources over this feed.
  CaptureBackend backend();
  const std::shared_ptr<FakeMonitorLayout>& layout() const { return layout_; }

 private:
  struct Screen {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
  };
  class Source;

  FakeFrameFeed() = default;
  std::expected<GrabbedArea, std::string> grab(std::uint64_t handle,
                                               std::vector<std::uint8_t>& rgba);

  std::shared_ptr<FakeMonitorLayout> layout_ = std::make_shared<FakeMonitorLayout>();
  mutable std::mutex mutex_;
  std::vector<PlatformMonitor> monitors_;
  std::map<std::uint64_t, Screen> screens_;
  int failures_left_ = 0;
  std::string failure_;
  std::function<void()> on_grab_;
  int grabs_ = 0;
};

}  // namespace pellox::test
