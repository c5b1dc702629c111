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
  // The previous image, valid while has_previous_frame is set. Dropping it
  // keeps the buffer, so a forced key frame costs no new allocation.
  std::vector<std::uint8_t> previous_frame;
  bool has_previous_frame = false;
  std::uint32_t monitor_id = 0;
  std::uint32_t previous_width = 0;
  std::uint32_t previous_height = 0;
  // The pixel buffer of the frame the last grab filled: a frame handed back
  // with this buffer, size and shape still holds the previous image, so the
  // source need rewrite only what changed.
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
// call to call, with the tiles changed since the previous grab. A failed
// grab keeps the previous image. Pass the same frame each time and leave
// its pixels as this call left them: then a grab costs only what changed on
// the screen (nothing at all on a quiet one, where the source can tell); any
// other frame costs a whole grab.
std::expected<void, std::string> capture_frame(ScreenCapturer& capturer, CapturedFrame& frame);

}  // namespace pellox
