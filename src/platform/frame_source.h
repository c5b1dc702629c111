#pragma once

// Grabs the pixels of one monitor. The capture thread creates it for the
// monitor it opened, calls grab() once per frame and drops it when the
// monitor changes; it is used from that one thread only. The caller's
// buffer is reused between grabs: it is resized only when the size changes.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/monitor.h"

namespace pellox {

// Where a grab came from: the monitor's rectangle on the desktop, cut to the
// screen. It can differ from one grab to the next when the layout changes.
struct GrabbedArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Fills `rgba` with width x height pixels, 4 bytes each (red, green, blue,
  // alpha 255), rows top to bottom without padding. Fails when the monitor
  // is gone or the display is lost; the caller then opens a new source.
  virtual std::expected<GrabbedArea, std::string> grab(std::vector<std::uint8_t>& rgba) = 0;
};

// A source for `monitor` (as listed by a MonitorEnumerator of the same
// platform).
std::expected<std::unique_ptr<FrameSource>, std::string> make_frame_source(
    const PlatformMonitor& monitor);

}  // namespace pellox
