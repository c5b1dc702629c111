#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/linux/x11_frame_source.h"

#include "platform/frame_source.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_monitors.h"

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
  return {.x = static_cast<std::int32_t>(left),
          .y = static_cast<std::int32_t>(top),
          .width = static_cast<std::uint32_t>(right - left),
          .height = static_cast<std::uint32_t>(bottom - top),
          .changed = std::nullopt};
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
  XShmSegmentInfo* info() { return &info_; }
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

// An image with pixels of its own (XGetImage's).
struct ImageDestroyer {
  void operator()(XImage* image) const { XDestroyImage(image); }
};

// An image header over (part of) a shared segment; the segment is not its own.
struct ImageHeader {
  ImageHeader(const ImageHeader&) = delete;
  ImageHeader& operator=(const ImageHeader&) = delete;
  explicit ImageHeader(XImage* image) : image(image) {}
  ~ImageHeader() {
    if (image == nullptr) return;
    image->data = nullptr;
    XDestroyImage(image);
  }
  XImage* image;
};

// Follows the server's DAMAGE reports on the root window: which parts of the
// screen were drawn to since the last take(). The server sends one event when
// the damage turns non-empty; take() empties it again, so the next drawing
// sends the next event.
class RootDamage {
 public:
  RootDamage(const RootDamage&) = delete;
  RootDamage& operator=(const RootDamage&) = delete;

  // Empty when the server lacks DAMAGE or XFixes regions.
  static std::unique_ptr<RootDamage> follow(X11Display& display) {
    Display* x = display.get();
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XDamageQueryExtension(x, &event_base, &error_base) ||
        !XDamageQueryVersion(x, &major, &minor) || major < 1) {
      return nullptr;
    }
    if (!XFixesQueryExtension(x, &major, &minor) || !XFixesQueryVersion(x, &major, &minor) ||
        major < 2) {
      return nullptr;
    }
    display.clear_error();
    std::unique_ptr<RootDamage> damage(new RootDamage(display, event_base));
    damage->damage_ = XDamageCreate(x, display.root(), XDamageReportNonEmpty);
    damage->parts_ = XFixesCreateRegion(x, nullptr, 0);
    if (!display.sync("following screen damage")) return nullptr;
    return damage;
  }

  ~RootDamage() {
    if (!display_.alive()) return;
    if (damage_ != 0) XDamageDestroy(display_.get(), damage_);
    if (parts_ != 0) XFixesDestroyRegion(display_.get(), parts_);
  }

  // Notes `event` when it is a damage report; whether it was one.
  bool note(const XEvent& event) {
    if (event.type != event_base_ + XDamageNotify) return false;
    pending_ = true;
    return true;
  }
  // Whether something was drawn since the last take(), as far as the events
  // read so far tell.
  bool pending() const { return pending_; }

  // The damaged rectangles in root coordinates, emptying the damage. Taken
  // before the pixels are grabbed: drawing after this sends a new event.
  std::vector<XRectangle> take() {
    std::vector<XRectangle> rects;
    if (!pending_) return rects;
    pending_ = false;
    XDamageSubtract(display_.get(), damage_, 0, parts_);
    int count = 0;
    XRectangle* fetched = XFixesFetchRegion(display_.get(), parts_, &count);
    if (fetched == nullptr) return rects;
    rects.assign(fetched, fetched + count);
    XFree(fetched);
    return rects;
  }

 private:
  RootDamage(X11Display& display, int event_base) : display_(display), event_base_(event_base) {}

  X11Display& display_;
  int event_base_;
  Damage damage_ = 0;
  XserverRegion parts_ = 0;
  bool pending_ = false;
};

// Beyond this many damaged rectangles one grab of their bounding box is
// cheaper than a round trip each.
constexpr std::size_t kMaxSeparateGrabs = 16;

GrabbedRect bounding_box(const std::vector<GrabbedRect>& rects) {
  GrabbedRect box = rects.front();
  std::uint32_t right = box.x + box.width;
  std::uint32_t bottom = box.y + box.height;
  for (const GrabbedRect& rect : rects) {
    box.x = std::min(box.x, rect.x);
    box.y = std::min(box.y, rect.y);
    right = std::max(right, rect.x + rect.width);
    bottom = std::max(bottom, rect.y + rect.height);
  }
  box.width = right - box.x;
  box.height = bottom - box.y;
  return box;
}

// The damaged rectangles that touch `area`, moved into its coordinates and cut
// to it; one bounding box when there are many. Parts at least half as wide as
// the area take its whole width.
std::vector<GrabbedRect> damage_inside(const std::vector<XRectangle>& damage,
                                       const GrabbedArea& area) {
  std::vector<GrabbedRect> inside;
  for (const XRectangle& rect : damage) {
    const std::int64_t left = std::max<std::int64_t>(rect.x, area.x);
    const std::int64_t top = std::max<std::int64_t>(rect.y, area.y);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{rect.x} + rect.width,
                                                      std::int64_t{area.x} + area.width);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{rect.y} + rect.height,
                                                       std::int64_t{area.y} + area.height);
    if (left >= right || top >= bottom) continue;
    inside.push_back(
        {static_cast<std::uint32_t>(left - area.x), static_cast<std::uint32_t>(top - area.y),
         static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)});
  }
  if (inside.size() > kMaxSeparateGrabs) inside = {bounding_box(inside)};
  // A wide part is grabbed as whole rows, straight into place: reported as such, since those
  // rows are all rewritten.
  for (GrabbedRect& rect : inside) {
    if (std::uint64_t{rect.width} * 2 >= area.width) {
      rect.x = 0;
      rect.width = area.width;
    }
  }
  return inside;
}

// Parts narrower than the wide ones are grabbed into a small segment of their own, in slices of
// rows that fit it, and copied into place.
constexpr std::size_t kScratchBytes = std::size_t{2} * 1024 * 1024;

// Copies `part` of one image of the area to the same place in another.
void copy_part(const GrabbedRect& part, std::uint32_t area_width, const std::uint8_t* from,
               std::uint8_t* to) {
  const std::size_t row_bytes = std::size_t{area_width} * 4;
  const std::size_t start = std::size_t{part.y} * row_bytes + std::size_t{part.x} * 4;
  if (part.width == area_width) {
    std::memcpy(to + start, from + start, row_bytes * part.height);
    return;
  }
  for (std::uint32_t line = 0; line < part.height; ++line) {
    std::memcpy(to + start + line * row_bytes, from + start + line * row_bytes,
                std::size_t{part.width} * 4);
  }
}

class X11FrameSource final : public FrameSource {
 public:
  X11FrameSource(std::unique_ptr<X11Display> display, std::uint64_t handle, X11Damage damage)
      : display_(std::move(display)), handle_(handle) {
    Display* x = display_->get();
    use_shm_ = XShmQueryExtension(x) != False;
    randr_monitors_ = has_randr_monitors(*display_);
    // The layout is read again only when the server says it changed: RandR
    // reports its configuration changes, and a monitor set or deleted (or a
    // resized screen) reconfigures the root window.
    XSelectInput(x, display_->root(), StructureNotifyMask);
    int event_base = 0;
    int error_base = 0;
    if (randr_monitors_ && XRRQueryExtension(x, &event_base, &error_base)) {
      randr_event_base_ = event_base;
      XRRSelectInput(x, display_->root(),
                     RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    }
    if (damage == X11Damage::Follow) damage_ = RootDamage::follow(*display_);
  }

  std::expected<GrabbedArea, std::string> grab(std::span<std::uint8_t> previous) override {
    return grab_screen(previous, false);
  }
  std::expected<GrabbedArea, std::string> grab_changes(std::span<std::uint8_t> previous) override {
    return grab_screen(previous, true);
  }
  std::span<const std::uint8_t> pixels() const override {
    return {use_shm_ ? segment_data() : plain_.data(), pixel_bytes_};
  }

 private:
  std::uint32_t monitor_id_of_handle() const { return static_cast<std::uint32_t>(handle_); }

  // The shared segment the server writes the area's image into.
  std::uint8_t* segment_data() const {
    const XImage* image = shm_.get();
    return image == nullptr ? nullptr : reinterpret_cast<std::uint8_t*>(image->data);
  }
  // The area's image: in the segment, or in our own buffer without one.
  std::uint8_t* image_data() { return use_shm_ ? segment_data() : plain_.data(); }

  std::expected<GrabbedArea, std::string> grab_screen(std::span<std::uint8_t> previous,
                                                      bool changes_only) {
    // Cleared until this grab succeeds: after a failure nothing is known.
    const bool had_last_grab = std::exchange(has_last_grab_, false);
    if (auto alive = display_->check_alive(); !alive) return std::unexpected(alive.error());
    const GrabbedArea previous_area = area_;
    read_events();
    if (auto located = locate(); !located) return std::unexpected(located.error());
    if (area_.width == 0 || area_.height == 0) {
      return std::unexpected("Monitor " + std::to_string(monitor_id_of_handle()) +
                             " lies outside the screen");
    }
    const std::size_t bytes = static_cast<std::size_t>(area_.width) * area_.height * 4;
    const bool same_area = had_last_grab && previous_area.x == area_.x &&
                           previous_area.y == area_.y && previous_area.width == area_.width &&
                           previous_area.height == area_.height && pixel_bytes_ == bytes;
    std::vector<XRectangle> damage;
    if (damage_ && damage_->pending()) damage = damage_->take();
    if (auto alive = display_->check_alive(); !alive) return std::unexpected(alive.error());

    const bool keep = pixel_bytes_ != 0 && previous.size() == pixel_bytes_;
    GrabbedArea result = area_;
    if (damage_ && changes_only && same_area) {
      result.changed = damage_inside(damage, area_);
      if (auto grabbed = grab_parts(*result.changed, keep ? previous : std::span<std::uint8_t>{});
          !grabbed) {
        return std::unexpected(grabbed.error());
      }
    } else {
      if (keep) std::memcpy(previous.data(), image_data(), pixel_bytes_);
      if (auto grabbed = grab_whole(bytes); !grabbed) return std::unexpected(grabbed.error());
    }
    has_last_grab_ = true;
    return result;
  }

  // Takes the events the server sent up to now (one round trip): damage
  // reports, and word that the monitor layout changed.
  void read_events() {
    Display* x = display_->get();
    XSync(x, False);
    while (XPending(x) > 0) {
      XEvent event;
      XNextEvent(x, &event);
      if (damage_ && damage_->note(event)) continue;
      const bool randr =
          randr_event_base_ && (event.type == *randr_event_base_ + RRScreenChangeNotify ||
                                event.type == *randr_event_base_ + RRNotify);
      if (event.type == ConfigureNotify || randr) {
        layout_.reset();
      }
    }
  }

  // The monitors and the screen's size, read again only after the server
  // reported a change.
  struct Layout {
    std::vector<PlatformMonitor> monitors;
    unsigned screen_width = 0;
    unsigned screen_height = 0;
  };

  std::expected<void, std::string> read_layout() {
    auto monitors = read_x11_monitors(*display_, randr_monitors_, MonitorNames::Skip);
    if (!monitors) return std::unexpected(monitors.error());
    Window root = 0;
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
    layout_ = Layout{std::move(*monitors), width, height};
    return {};
  }

  // Finds the monitor in the current layout; its rectangle may have moved or
  // changed size since the last grab.
  std::expected<void, std::string> locate() {
    if (!layout_) {
      if (auto read = read_layout(); !read) return read;
    }
    const std::vector<PlatformMonitor>& monitors = layout_->monitors;
    const auto found = std::ranges::find(monitors, handle_, &PlatformMonitor::handle);
    if (found == monitors.end()) {
      return std::unexpected("Monitor " + std::to_string(monitor_id_of_handle()) + " not found");
    }
    const GrabbedArea area = clamp_to_screen(*found, layout_->screen_width, layout_->screen_height);
    if (area.width != area_.width || area.height != area_.height) image_ready_ = false;
    area_ = area;
    return {};
  }

  // Every pixel of the area afresh: through shared memory straight into the segment where the
  // server allows it, else through XGetImage into our own buffer.
  std::expected<void, std::string> grab_whole(std::size_t bytes) {
    if (use_shm_ && !image_ready_) {
      pixel_bytes_ = 0;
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
    if (!use_shm_ && plain_.size() != bytes) {
      pixel_bytes_ = 0;
      plain_.resize(bytes);
    }
    const GrabbedRect whole{0, 0, area_.width, area_.height};
    if (auto grabbed = use_shm_ ? grab_shm_rows(whole) : grab_plain(whole); !grabbed) {
      return grabbed;
    }
    pixel_bytes_ = bytes;
    return {};
  }

  // Rewrites `parts` of the last grab's pixels, first keeping them in `previous` (when given). A
  // failure puts back what was rewritten, so the pixels stay those of the last grab.
  std::expected<void, std::string> grab_parts(const std::vector<GrabbedRect>& parts,
                                              std::span<std::uint8_t> previous) {
    std::uint8_t* image = image_data();
    // All kept before any is grabbed: parts widened to whole rows may overlap.
    if (!previous.empty()) {
      for (const GrabbedRect& part : parts) copy_part(part, area_.width, image, previous.data());
    }
    for (const GrabbedRect& part : parts) {
      auto grabbed = !use_shm_                   ? grab_plain(part)
                     : part.width == area_.width ? grab_shm_rows(part)
                                                 : grab_shm_through_scratch(part);
      if (grabbed) continue;
      if (previous.empty()) {
        pixel_bytes_ = 0;
      } else {
        for (const GrabbedRect& kept : parts) copy_part(kept, area_.width, previous.data(), image);
      }
      return grabbed;
    }
    return {};
  }

  // Whole rows of the area (`part` spans its width) straight into their place in the segment.
  std::expected<void, std::string> grab_shm_rows(const GrabbedRect& part) {
    XImage& whole = *shm_.get();
    const std::size_t offset = std::size_t{part.y} * std::size_t{area_.width} * 4;
    return grab_shm_into(shm_, whole.data + offset, part.x, part.y, part.width, part.height);
  }

  // A part narrower than the area: slices of its rows into the scratch segment, each copied into
  // place.
  std::expected<void, std::string> grab_shm_through_scratch(const GrabbedRect& part) {
    const std::size_t row_bytes = std::size_t{area_.width} * 4;
    if (scratch_width_ != area_.width) {
      scratch_width_ = 0;
      const auto rows =
          static_cast<std::uint32_t>(std::max<std::size_t>(1, kScratchBytes / row_bytes));
      if (auto created = scratch_.create(*display_, area_.width, rows); !created) {
        scratch_.reset();
        return created;
      }
      scratch_width_ = area_.width;
    }
    const XImage& room = *scratch_.get();
    const std::size_t capacity = static_cast<std::size_t>(room.bytes_per_line) * room.height;
    const std::size_t part_bytes = std::size_t{part.width} * 4;
    const auto slice = static_cast<std::uint32_t>(capacity / part_bytes);
    std::uint8_t* target = segment_data();
    for (std::uint32_t done = 0; done < part.height; done += slice) {
      const std::uint32_t rows = std::min(slice, part.height - done);
      if (auto grabbed =
              grab_shm_into(scratch_, room.data, part.x, part.y + done, part.width, rows);
          !grabbed) {
        return grabbed;
      }
      const auto* source = reinterpret_cast<const std::uint8_t*>(room.data);
      for (std::uint32_t line = 0; line < rows; ++line) {
        std::memcpy(
            target + (std::size_t{part.y} + done + line) * row_bytes + std::size_t{part.x} * 4,
            source + line * part_bytes, part_bytes);
      }
    }
    return {};
  }

  // XShmGetImage of width x height pixels at (x, y) of the area, packed at `data` within
  // `segment`.
  std::expected<void, std::string> grab_shm_into(ShmImage& segment, char* data, std::uint32_t x,
                                                 std::uint32_t y, std::uint32_t width,
                                                 std::uint32_t height) {
    const XImage& whole = *segment.get();
    ImageHeader header(XShmCreateImage(
        display_->get(), DefaultVisual(display_->get(), DefaultScreen(display_->get())),
        static_cast<unsigned>(whole.depth), ZPixmap, data, segment.info(), width, height));
    if (header.image == nullptr) return std::unexpected("creating the shared image failed");
    if (auto format = check_format(*header.image, width); !format) return format;
    display_->clear_error();
    const Bool ok =
        XShmGetImage(display_->get(), display_->root(), header.image, area_.x + static_cast<int>(x),
                     area_.y + static_cast<int>(y), AllPlanes);
    if (auto alive = display_->check_alive(); !alive) return alive;
    if (!ok) return std::unexpected("XShmGetImage failed");
    return {};
  }

  std::expected<void, std::string> grab_plain(const GrabbedRect& part) {
    display_->clear_error();
    const std::unique_ptr<XImage, ImageDestroyer> image(
        XGetImage(display_->get(), display_->root(), area_.x + static_cast<int>(part.x),
                  area_.y + static_cast<int>(part.y), part.width, part.height, AllPlanes, ZPixmap));
    if (auto alive = display_->check_alive(); !alive) return alive;
    if (image == nullptr) {
      auto synced = display_->sync("grabbing the screen");
      return std::unexpected(synced ? "grabbing the screen failed" : synced.error());
    }
    if (!is_bgrx(*image)) return unsupported(*image);
    // The server's BGRX pixels as they are: nothing downstream cares about channel order.
    const auto* source = reinterpret_cast<const std::uint8_t*>(image->data);
    const auto source_stride = static_cast<std::size_t>(image->bytes_per_line);
    const std::size_t row_bytes = std::size_t{area_.width} * 4;
    std::uint8_t* target =
        plain_.data() + std::size_t{part.y} * row_bytes + std::size_t{part.x} * 4;
    for (std::uint32_t line = 0; line < part.height; ++line) {
      std::memcpy(target + line * row_bytes, source + line * source_stride,
                  std::size_t{part.width} * 4);
    }
    return {};
  }

  // Pixels land where they are read only when their rows are packed BGRX.
  static std::expected<void, std::string> check_format(const XImage& image, std::uint32_t width) {
    if (!is_bgrx(image)) return unsupported(image);
    if (static_cast<std::size_t>(image.bytes_per_line) != std::size_t{width} * 4) {
      return std::unexpected("unsupported screen row padding");
    }
    return {};
  }
  static std::unexpected<std::string> unsupported(const XImage& image) {
    return std::unexpected("unsupported screen pixel format (" +
                           std::to_string(image.bits_per_pixel) + " bits per pixel)");
  }

  std::unique_ptr<X11Display> display_;
  std::uint64_t handle_;
  bool randr_monitors_ = false;
  // RandR's first event number, once its events are selected.
  std::optional<int> randr_event_base_;
  std::optional<Layout> layout_;
  bool use_shm_ = false;
  bool image_ready_ = false;
  bool has_last_grab_ = false;
  GrabbedArea area_;
  ShmImage shm_;
  // Bytes of pixels() that hold the last grab; 0 when none does.
  std::size_t pixel_bytes_ = 0;
  // The area's image without shared memory.
  std::vector<std::uint8_t> plain_;
  ShmImage scratch_;
  // The area width the scratch segment was made for; 0 before it exists.
  std::uint32_t scratch_width_ = 0;
  // Declared after the display it uses, so it goes first.
  std::unique_ptr<RootDamage> damage_;
};

}  // namespace

std::expected<std::unique_ptr<FrameSource>, std::string> make_x11_frame_source(
    const PlatformMonitor& monitor, X11Damage damage) {
  auto display = X11Display::open();
  if (!display) return std::unexpected(display.error());
  return make_x11_frame_source(std::move(*display), monitor, damage);
}

std::expected<std::unique_ptr<FrameSource>, std::string> make_x11_frame_source(
    std::unique_ptr<X11Display> display, const PlatformMonitor& monitor, X11Damage damage) {
  return std::make_unique<X11FrameSource>(std::move(display), monitor.handle, damage);
}

std::expected<std::unique_ptr<FrameSource>, std::string> make_frame_source(
    const PlatformMonitor& monitor) {
  return make_x11_frame_source(monitor, X11Damage::Follow);
}

}  // namespace pellox
