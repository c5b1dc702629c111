/*
 * Holds one RGBA image per monitor handle and serves it through the capture backend interface. The
 * backend's enumerator reads the shared layout, while each Source asks the feed for the current
 * image of its handle and keeps its own copy. Painting, failure settings and grabs share one
 * mutex, which is released while the hook runs.
 */
#include "fake_frame_feed.h"

#include <algorithm>
#include <cstring>

namespace pellox::test {

class FakeFrameFeed::Source final : public FrameSource {
 public:
  Source(std::shared_ptr<FakeFrameFeed> feed, std::uint64_t handle)
      : feed_(std::move(feed)), handle_(handle) {}
  // Saves the last image into `previous` before the feed overwrites pixels_. The copy is skipped
  // on the first grab or when the sizes differ, and it has already happened if the grab then
  // fails.
  std::expected<GrabbedArea, std::string> grab(std::span<std::uint8_t> previous) override {
    if (!pixels_.empty() && previous.size() == pixels_.size()) {
      std::memcpy(previous.data(), pixels_.data(), pixels_.size());
    }
    return feed_->grab(handle_, pixels_);
  }
  std::span<const std::uint8_t> pixels() const override { return pixels_; }

 private:
  std::shared_ptr<FakeFrameFeed> feed_;
  std::uint64_t handle_;
  std::vector<std::uint8_t> pixels_;
};

std::shared_ptr<FakeFrameFeed> FakeFrameFeed::create() {
  return std::shared_ptr<FakeFrameFeed>(new FakeFrameFeed());
}

void FakeFrameFeed::add_monitor(const PlatformMonitor& monitor, Rgb colour) {
  const std::lock_guard lock(mutex_);
  Screen& screen = screens_[monitor.handle];
  screen.width = monitor.width.value_or(0);
  screen.height = monitor.height.value_or(0);
  // Widened to size_t before multiplying, so the product is not cut to 32 bits. A monitor without
  // a width or height gets an empty image.
  screen.rgba.resize(std::size_t{screen.width} * screen.height * 4);
  for (std::size_t i = 0; i < screen.rgba.size(); i += 4) {
    screen.rgba[i] = colour.r;
    screen.rgba[i + 1] = colour.g;
    screen.rgba[i + 2] = colour.b;
    screen.rgba[i + 3] = 255;
  }
  monitors_.push_back(monitor);
  layout_->set(monitors_);
}

void FakeFrameFeed::fill(std::uint64_t handle, Rect area, Rgb colour) {
  const std::lock_guard lock(mutex_);
  // An unknown handle throws std::out_of_range here, whereas set_image creates the entry.
  Screen& screen = screens_.at(handle);
  const auto x0 = static_cast<std::uint32_t>(std::max(area.x, 0));
  const auto y0 = static_cast<std::uint32_t>(std::max(area.y, 0));
  const std::uint32_t x1 = std::min(screen.width, x0 + area.width);
  const std::uint32_t y1 = std::min(screen.height, y0 + area.height);
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) {
      // Rows are packed without padding: in an image 100 wide, pixel (5, 2) starts at byte (2 *
      // 100 + 5) * 4 = 820.
      std::uint8_t* p = screen.rgba.data() + (std::size_t{y} * screen.width + x) * 4;
      p[0] = colour.r;
      p[1] = colour.g;
      p[2] = colour.b;
      p[3] = 255;
    }
  }
}

void FakeFrameFeed::set_image(std::uint64_t handle, std::uint32_t width, std::uint32_t height,
                              std::vector<std::uint8_t> rgba) {
  const std::lock_guard lock(mutex_);
  // The monitor list and layout stay as they were, so enumeration goes on reporting the old size
  // while grabs report the new one.
  screens_[handle] = Screen{width, height, std::move(rgba)};
}

void FakeFrameFeed::fail_grabs(int count, std::string error) {
  const std::lock_guard lock(mutex_);
  // Replaces what is left of an earlier count instead of adding to it.
  failures_left_ = count;
  failure_ = std::move(error);
}

void FakeFrameFeed::on_grab(std::function<void()> hook) {
  const std::lock_guard lock(mutex_);
  on_grab_ = std::move(hook);
}

int FakeFrameFeed::grab_count() const {
  const std::lock_guard lock(mutex_);
  return grabs_;
}

CaptureBackend FakeFrameFeed::backend() {
  // The lambdas own the feed, so it lives as long as the backend or a source made from it.
  // shared_from_this needs an owning shared_ptr, which create() guarantees because the constructor
  // is private.
  std::shared_ptr<FakeFrameFeed> self = shared_from_this();
  return CaptureBackend{
      .open_enumerator =
          [self]() -> std::expected<std::unique_ptr<MonitorEnumerator>, std::string> {
        return std::make_unique<FakeMonitorEnumerator>(self->layout_);
      },
      .open_frame_source = [self](const PlatformMonitor& monitor)
          -> std::expected<std::unique_ptr<FrameSource>, std::string> {
        return std::make_unique<Source>(self, monitor.handle);
      },
  };
}

std::expected<GrabbedArea, std::string> FakeFrameFeed::grab(std::uint64_t handle,
                                                            std::vector<std::uint8_t>& rgba) {
  std::function<void()> hook;
  {
    const std::lock_guard lock(mutex_);
    // Copied out and called without the lock, so the hook may call fill or fail_grabs on this
    // feed; what it paints or sets already applies to this grab.
    hook = on_grab_;
  }
  if (hook) hook();
  const std::lock_guard lock(mutex_);
  ++grabs_;
  if (failures_left_ > 0) {
    --failures_left_;
    return std::unexpected(failure_);
  }
  const auto screen = screens_.find(handle);
  if (screen == screens_.end()) return std::unexpected("monitor is gone");
  rgba.assign(screen->second.rgba.begin(), screen->second.rgba.end());
  // Position comes from the monitor list and size from the image; a handle known only through
  // set_image stays at 0, 0.
  const auto monitor = std::ranges::find(monitors_, handle, &PlatformMonitor::handle);
  GrabbedArea area{.x = 0,
                   .y = 0,
                   .width = screen->second.width,
                   .height = screen->second.height,
                   .changed = std::nullopt};
  if (monitor != monitors_.end()) {
    area.x = monitor->x.value_or(0);
    area.y = monitor->y.value_or(0);
  }
  return area;
}

}  // namespace pellox::test
