#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/capture/capture_backend.h"
#include "engine/capture/captured_frame.h"

namespace pellox {

// The capture state of one capture loop, used from its thread only. It
// looks its monitor up on the first grab and keeps the source open until a
// grab fails (the monitor vanished, the display went away); the next grab
// then looks the monitor up again.
struct ScreenCapturer {
  ScreenCapturer(CaptureBackend backend, std::uint32_t monitor_id)
      : backend(std::move(backend)), monitor_id(monitor_id) {}

  CaptureBackend backend;
  bool opened = false;
  std::unique_ptr<FrameSource> source;
  // Set while the source's pixels hold the last grab, which the next one is
  // compared with (after a failed grab: while previous_frame holds it).
  // Dropping it makes the next grab a whole one, compared with nothing.
  bool has_previous_frame = false;
  // Where each grab first keeps the pixels it is about to rewrite, so they can
  // be compared with the new ones: previous_width x previous_height pixels.
  // Left uninitialised, so only the parts ever kept become resident.
  std::unique_ptr<std::uint8_t[]> previous_frame;
  std::size_t previous_bytes = 0;
  std::uint32_t monitor_id = 0;
  std::uint32_t previous_width = 0;
  std::uint32_t previous_height = 0;
  // The pixels of the last grab, in the open source; null when there are none
  // (after a failed grab or a reset). A frame handed back still showing them,
  // at the same size, lets the source rewrite only what changed.
  const std::uint8_t* last_output = nullptr;
  // Where the grabbed pixels lie on the desktop.
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
};

// Back to the initial state, bound to `monitor_id` (a monitor switch).
void reset_capturer(ScreenCapturer& capturer, std::uint32_t monitor_id);

// Forgets the previous image, so the next grab reports the whole frame.
void drop_previous_frame(ScreenCapturer& capturer);

// Grabs the capturer's monitor into `frame`, whose buffers are reused from
// call to call, with the tiles changed since the previous grab; its pixels
// view the source's. A failed grab keeps the previous image. Pass the same
// frame each time: then a grab costs only what changed on the screen
// (nothing at all on a quiet one, where the source can tell); any other frame
// costs a whole grab.
std::expected<void, std::string> capture_frame(ScreenCapturer& capturer, CapturedFrame& frame);

}  // namespace pellox
