#include "engine/capture/screen_capturer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "engine/capture/changed_tiles.h"

namespace pellox {
namespace {

std::uint64_t wall_clock_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::expected<void, std::string> open_capturer(ScreenCapturer& capturer) {
  if (!capturer.backend.open_enumerator || !capturer.backend.open_frame_source) {
    return std::unexpected("no capture backend");
  }
  auto enumerator = capturer.backend.open_enumerator();
  if (!enumerator) return std::unexpected(enumerator.error());
  auto monitors = (*enumerator)->enumerate();
  if (!monitors) return std::unexpected(monitors.error());
  const auto found = std::ranges::find_if(*monitors, [&](const PlatformMonitor& monitor) {
    return monitor_id(monitor) == capturer.monitor_id;
  });
  if (found == monitors->end()) {
    return std::unexpected("Monitor " + std::to_string(capturer.monitor_id) + " not found");
  }
  auto source = capturer.backend.open_frame_source(*found);
  if (!source) return std::unexpected(source.error());
  capturer.source = std::move(*source);
  capturer.origin_x = found->x.value_or(0);
  capturer.origin_y = found->y.value_or(0);
  capturer.opened = true;
  return {};
}

// Room for the previous image at the size of the last grab, its bytes as they were.
std::span<std::uint8_t> previous_room(ScreenCapturer& capturer) {
  const std::size_t bytes = std::size_t{capturer.previous_width} * capturer.previous_height * 4;
  if (capturer.previous_bytes != bytes) {
    capturer.previous_frame = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
    capturer.previous_bytes = bytes;
  }
  return {capturer.previous_frame.get(), bytes};
}

// After a failed grab the source goes, and with it the last image unless it is kept.
void drop_source(ScreenCapturer& capturer, bool previous_in_source) {
  if (capturer.has_previous_frame && previous_in_source) {
    const std::span<const std::uint8_t> kept = capturer.source->pixels();
    const std::span<std::uint8_t> room = previous_room(capturer);
    if (kept.size() == room.size()) {
      std::memcpy(room.data(), kept.data(), room.size());
    } else {
      capturer.has_previous_frame = false;
    }
  }
  capturer.opened = false;
  capturer.source.reset();
}

}  // namespace

void reset_capturer(ScreenCapturer& capturer, std::uint32_t monitor_id) {
  capturer.opened = false;
  capturer.source.reset();
  capturer.has_previous_frame = false;
  capturer.previous_frame.reset();
  capturer.previous_bytes = 0;
  capturer.monitor_id = monitor_id;
  capturer.previous_width = 0;
  capturer.previous_height = 0;
  capturer.last_output = nullptr;
  capturer.origin_x = 0;
  capturer.origin_y = 0;
}

void drop_previous_frame(ScreenCapturer& capturer) { capturer.has_previous_frame = false; }

std::expected<void, std::string> capture_frame(ScreenCapturer& capturer, CapturedFrame& frame) {
  if (!capturer.opened) {
    if (auto opened = open_capturer(capturer); !opened) return opened;
  }
  const bool previous_in_source = capturer.last_output != nullptr;
  // Only a frame still showing the previous image can be patched in place.
  const bool holds_previous = capturer.has_previous_frame && previous_in_source &&
                              capturer.last_output == frame.data.data() &&
                              frame.width == capturer.previous_width &&
                              frame.height == capturer.previous_height &&
                              frame.data.size() == std::size_t{frame.width} * frame.height * 4;
  // The source keeps here what the grab rewrites, so the two can be compared.
  const std::span<std::uint8_t> previous =
      capturer.has_previous_frame ? previous_room(capturer) : std::span<std::uint8_t>{};
  capturer.last_output = nullptr;
  frame.data = {};
  auto area =
      holds_previous ? capturer.source->grab_changes(previous) : capturer.source->grab(previous);
  if (!area) {
    drop_source(capturer, previous_in_source);
    return std::unexpected(area.error());
  }
  const std::span<const std::uint8_t> pixels = capturer.source->pixels();
  const bool patched = area->changed.has_value();
  if (pixels.size() != std::size_t{area->width} * area->height * 4 ||
      (patched &&
       (!holds_previous || area->width != frame.width || area->height != frame.height))) {
    capturer.opened = false;
    capturer.source.reset();
    // The source may have half rewritten its pixels: the previous image is in them no more.
    capturer.has_previous_frame = false;
    return std::unexpected("grabbed frame has the wrong size");
  }
  capturer.origin_x = area->x;
  capturer.origin_y = area->y;
  frame.data = pixels;
  frame.timestamp_ms = wall_clock_ms();
  frame.width = area->width;
  frame.height = area->height;
  frame.stride = std::uint64_t{area->width} * 4;
  frame.monitor_id = capturer.monitor_id;

  const PackedImage current{frame.data, frame.width, frame.height};
  if (patched) {
    std::vector<Rect> candidates;
    candidates.reserve(area->changed->size());
    for (const GrabbedRect& part : *area->changed) {
      candidates.push_back({static_cast<std::int32_t>(part.x), static_cast<std::int32_t>(part.y),
                            part.width, part.height});
    }
    frame.dirty =
        changed_tiles_within(current, PackedImage{previous, frame.width, frame.height}, candidates);
  } else {
    std::optional<PackedImage> before;
    if (capturer.has_previous_frame) {
      before = PackedImage{previous, capturer.previous_width, capturer.previous_height};
    }
    frame.dirty = changed_tiles(current, before);
  }

  // Nothing is copied: the source's pixels are the image the next grab is compared with.
  capturer.has_previous_frame = true;
  capturer.previous_width = frame.width;
  capturer.previous_height = frame.height;
  // Sized with this frame, so the next grab keeps what it rewrites without allocating.
  previous_room(capturer);
  capturer.last_output = frame.data.data();
  return {};
}

}  // namespace pellox
