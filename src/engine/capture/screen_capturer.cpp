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

// Makes the previous frame equal to the new one. Where tiles were compared,
// only the changed ones differ, so only they are copied: an unchanged screen
// costs no copy at all.
void keep_as_previous(ScreenCapturer& capturer, const CapturedFrame& frame, bool compared) {
  std::uint64_t covered = 0;
  for (const Rect& tile : frame.dirty) covered += std::uint64_t{tile.width} * tile.height;
  // A mostly changed screen copies faster in one piece.
  if (!compared || covered * 2 > std::uint64_t{frame.width} * frame.height) {
    capturer.previous_frame.assign(frame.data.begin(), frame.data.end());
    capturer.has_previous_frame = true;
    return;
  }
  std::uint8_t* previous = capturer.previous_frame.data();
  for (const Rect& tile : frame.dirty) {
    const std::size_t tile_bytes = std::size_t{tile.width} * 4;
    for (std::uint32_t line = 0; line < tile.height; ++line) {
      const std::size_t offset = (static_cast<std::size_t>(tile.y) + line) * frame.stride +
                                 static_cast<std::size_t>(tile.x) * 4;
      std::memcpy(previous + offset, frame.data.data() + offset, tile_bytes);
    }
  }
}

}  // namespace

void reset_capturer(ScreenCapturer& capturer, std::uint32_t monitor_id) {
  capturer.opened = false;
  capturer.source.reset();
  capturer.previous_frame.clear();
  capturer.has_previous_frame = false;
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
  // Only a frame still holding the previous image can be patched in place.
  const bool holds_previous =
      capturer.has_previous_frame && capturer.last_output == frame.data.data() &&
      frame.width == capturer.previous_width && frame.height == capturer.previous_height &&
      frame.data.size() == capturer.previous_frame.size() &&
      frame.data.size() == std::size_t{frame.width} * frame.height * 4;
  capturer.last_output = nullptr;
  auto area = holds_previous ? capturer.source->grab_changes(frame.data)
                             : capturer.source->grab(frame.data);
  if (!area) {
    capturer.opened = false;
    capturer.source.reset();
    return std::unexpected(area.error());
  }
  const bool patched = area->changed.has_value();
  if (frame.data.size() != std::size_t{area->width} * area->height * 4 ||
      (patched &&
       (!holds_previous || area->width != frame.width || area->height != frame.height))) {
    capturer.opened = false;
    capturer.source.reset();
    // The buffer may be half rewritten: the previous image is in it no more.
    capturer.has_previous_frame = false;
    return std::unexpected("grabbed frame has the wrong size");
  }
  capturer.origin_x = area->x;
  capturer.origin_y = area->y;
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
    frame.dirty = changed_tiles_within(
        current, PackedImage{capturer.previous_frame, frame.width, frame.height}, candidates);
  } else {
    std::optional<PackedImage> previous;
    if (capturer.has_previous_frame) {
      previous =
          PackedImage{capturer.previous_frame, capturer.previous_width, capturer.previous_height};
    }
    frame.dirty = changed_tiles(current, previous);
  }

  // The tiles were compared only against a previous frame of the same size.
  const bool compared = capturer.has_previous_frame && capturer.previous_width == frame.width &&
                        capturer.previous_height == frame.height &&
                        capturer.previous_frame.size() == frame.data.size();
  keep_as_previous(capturer, frame, compared);
  capturer.previous_width = frame.width;
  capturer.previous_height = frame.height;
  capturer.last_output = frame.data.data();
  return {};
}

}  // namespace pellox
