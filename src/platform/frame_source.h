#pragma once

// Grabs the pixels of one monitor. The capture thread creates it for the
// monitor it opened, calls grab() or grab_changes() once per frame and drops
// it when the monitor changes or a grab fails; it is used from that one
// thread only. The caller's buffer is reused between grabs: it is resized
// only when the size changes.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/monitor.h"

namespace pellox {

// A rectangle of one grab, in pixels from its top-left corner.
struct GrabbedRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const GrabbedRect&) const = default;
};

// Where a grab came from: the monitor's rectangle on the desktop, cut to the
// screen. It can differ from one grab to the next when the layout changes.
struct GrabbedArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Unset: every pixel of the buffer was grabbed afresh. Set (only by
  // grab_changes()): the only parts of the buffer this grab rewrote; every
  // pixel that can differ from the previous grab lies inside them, the rest
  // of the buffer was left as it was. An empty list: nothing changed and
  // nothing was grabbed.
  std::optional<std::vector<GrabbedRect>> changed;
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Fills `bgrx` with width x height pixels, 4 bytes each (blue, green, red
  // and one byte that means nothing but stays as the display keeps it), rows
  // top to bottom without padding. Fails when the monitor is gone or the
  // display is lost; the caller then opens a new source.
  virtual std::expected<GrabbedArea, std::string> grab(std::vector<std::uint8_t>& bgrx) = 0;

  // As grab(), for a caller whose `bgrx` still holds this source's previous
  // successful grab, untouched: a source that learns from the display where
  // the screen changed may rewrite only those parts and list them in
  // `changed`. It grabs the whole image when it knows nothing (no such
  // support, the first grab, the monitor's rectangle changed).
  virtual std::expected<GrabbedArea, std::string> grab_changes(std::vector<std::uint8_t>& bgrx) {
    return grab(bgrx);
  }
};

// A source for `monitor` (as listed by a MonitorEnumerator of the same
// platform).
std::expected<std::unique_ptr<FrameSource>, std::string> make_frame_source(
    const PlatformMonitor& monitor);

}  // namespace pellox
