#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdint>

#include "platform/frame_source.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_monitors.h"
#include "platform/pixel_convert.h"

namespace pellox {
namespace {

// The monitor's rectangle cut to the screen; empty when nothing is left.
GrabbedArea clamp_to_screen(const PlatformMonitor& monitor, std::int64_t screen_width,
                            std::int64_t screen_height) {
  const std::int64_t left = std::clamp<std::int64_t>(monitor.x.value_or(0), 0, screen_width);
  const std::int64_t top = std::clamp<std::int64_t>(monitor.y.value_or(0), 0, screen_height);
  const std::int64_t right = std::clamp<std::int64_t>(
      std::int64_t{monitor.x.value_or(0)} + monitor.width.value_or(0), left, screen_width);
  const std::int64_t bottom = std::clamp<std::int64_t>(
      std::int64_t{monitor.y.value_or(0)} + monitor.height.value_or(0), top, screen_height);
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
          static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
}

bool is_bgrx(const XImage& image) {
  return image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xFF0000 &&
         image.green_mask == 0xFF00 && image.blue_mask == 0xFF;
}

// A shared-memory image the server copies the screen into.
class ShmImage {
 public:
  ShmImage() = default;
  ShmImage(const ShmImage&) = delete;
  ShmImage& operator=(const ShmImage&) = delete;
  ~ShmImage() { release(); }

  XImage* get() const { return image_; }
  void reset() { release(); }

  std::expected<void, std::string> create(X11Display& display, std::uint32_t width,
                                          std::uint32_t height) {
    release();
    Display* x = display.get();
    const int screen = DefaultScreen(x);
    image_ =
        XShmCreateImage(x, DefaultVisual(x, screen), static_cast<unsigned>(DefaultDepth(x, screen)),
                        ZPixmap, nullptr, &info_, width, height);
    if (image_ == nullptr) return std::unexpected("creating the shared image failed");
    display_ = &display;
    const std::size_t bytes = static_cast<std::size_t>(image_->bytes_per_line) * height;
    info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (info_.shmid < 0) return std::unexpected("allocating shared memory failed");
    void* memory = shmat(info_.shmid, nullptr, 0);
    // Marked for removal at once: it goes away with the last detach, even
    // when this process ends abruptly.
    shmctl(info_.shmid, IPC_RMID, nullptr);
    if (memory == reinterpret_cast<void*>(-1))
      return std::unexpected("mapping shared memory failed");
    info_.shmaddr = image_->data = static_cast<char*>(memory);
    info_.readOnly = False;
    display.clear_error();
    XShmAttach(x, &info_);
    if (auto synced = display.sync("attaching shared memory"); !synced) {
      return std::unexpected(synced.error());
    }
    attached_ = true;
    return {};
  }

 private:
  void release() {
    if (display_ != nullptr && attached_ && display_->alive()) {
      XShmDetach(display_->get(), &info_);
      XSync(display_->get(), False);
    }
    if (info_.shmaddr != nullptr) shmdt(info_.shmaddr);
    if (image_ != nullptr) {
      image_->data = nullptr;
      XDestroyImage(image_);
    }
    image_ = nullptr;
    info_ = {};
    attached_ = false;
  }

  X11Display* display_ = nullptr;
  XImage* image_ = nullptr;
  XShmSegmentInfo info_{};
  bool attached_ = false;
};

class X11FrameSource final : public FrameSource {
 public:
  X11FrameSource(std::unique_ptr<X11Display> display, std::uint64_t handle)
      : display_(std::move(display)), handle_(handle) {
    use_shm_ = XShmQueryExtension(display_->get()) != False;
  }

  std::expected<GrabbedArea, std::string> grab(std::vector<std::uint8_t>& rgba) override {
    if (auto alive = display_->check_alive(); !alive) return std::unexpected(alive.error());
    if (auto located = locate(); !located) return std::unexpected(located.error());
    if (area_.width == 0 || area_.height == 0) {
      return std::unexpected("Monitor " + std::to_string(monitor_id_of_handle()) +
                             " lies outside the screen");
    }
    rgba.resize(static_cast<std::size_t>(area_.width) * area_.height * 4);
    if (use_shm_ && !image_ready_) {
      if (shm_.create(*display_, area_.width, area_.height)) {
        image_ready_ = true;
      } else {
        // A server that cannot share memory with us (another host, another
        // IPC namespace) still answers XGetImage.
        if (auto alive = display_->check_alive(); !alive) return std::unexpected(alive.error());
        use_shm_ = false;
        shm_.reset();
      }
    }
    auto grabbed = use_shm_ ? grab_shm(rgba) : grab_plain(rgba);
    if (!grabbed) return std::unexpected(grabbed.error());
    return area_;
  }

 private:
  std::uint32_t monitor_id_of_handle() const { return static_cast<std::uint32_t>(handle_); }

  // Finds the monitor in the current layout; its rectangle may have moved or
  // changed size since the last grab.
  std::expected<void, std::string> locate() {
    auto monitors = read_x11_monitors(*display_, MonitorNames::Skip);
    if (!monitors) return std::unexpected(monitors.error());
    const auto found = std::ranges::find(*monitors, handle_, &PlatformMonitor::handle);
    if (found == monitors->end()) {
      return std::unexpected("Monitor " + std::to_string(monitor_id_of_handle()) + " not found");
    }
    Window root = None;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    if (!XGetGeometry(display_->get(), display_->root(), &root, &x, &y, &width, &height, &border,
                      &depth)) {
      return std::unexpected("reading the screen size failed");
    }
    const GrabbedArea area = clamp_to_screen(*found, width, height);
    if (area.width != area_.width || area.height != area_.height) image_ready_ = false;
    area_ = area;
    return {};
  }

  std::expected<void, std::string> grab_shm(std::vector<std::uint8_t>& rgba) {
    display_->clear_error();
    const Bool ok =
        XShmGetImage(display_->get(), display_->root(), shm_.get(), area_.x, area_.y, AllPlanes);
    if (auto alive = display_->check_alive(); !alive) return alive;
    if (!ok) return std::unexpected("XShmGetImage failed");
    return convert(*shm_.get(), rgba);
  }

  std::expected<void, std::string> grab_plain(std::vector<std::uint8_t>& rgba) {
    display_->clear_error();
    XImage* image = XGetImage(display_->get(), display_->root(), area_.x, area_.y, area_.width,
                              area_.height, AllPlanes, ZPixmap);
    if (auto alive = display_->check_alive(); !alive) {
      if (image != nullptr) XDestroyImage(image);
      return alive;
    }
    if (image == nullptr) {
      auto synced = display_->sync("grabbing the screen");
      return std::unexpected(synced ? "grabbing the screen failed" : synced.error());
    }
    auto converted = convert(*image, rgba);
    XDestroyImage(image);
    return converted;
  }

  std::expected<void, std::string> convert(const XImage& image, std::vector<std::uint8_t>& rgba) {
    if (!is_bgrx(image)) {
      return std::unexpected("unsupported screen pixel format (" +
                             std::to_string(image.bits_per_pixel) + " bits per pixel)");
    }
    bgrx_to_rgba(reinterpret_cast<const std::uint8_t*>(image.data),
                 static_cast<std::size_t>(image.bytes_per_line), area_.width, area_.height,
                 rgba.data());
    return {};
  }

  std::unique_ptr<X11Display> display_;
  std::uint64_t handle_;
  bool use_shm_ = false;
  bool image_ready_ = false;
  GrabbedArea area_;
  ShmImage shm_;
};

}  // namespace

std::expected<std::unique_ptr<FrameSource>, std::string> make_frame_source(
    const PlatformMonitor& monitor) {
  auto display = X11Display::open();
  if (!display) return std::unexpected(display.error());
  return std::make_unique<X11FrameSource>(std::move(*display), monitor.handle);
}

}  // namespace pellox
