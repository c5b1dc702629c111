#pragma once

// Grabs the pixels of one monitor. The capture thread creates it for the
// monitor it opened, calls grab() or grab_changes() once per frame and drops
// it when the monitor changes or a grab fails; it is used from that one
// thread only. The pixels stay in the source's own memory (where the display
// server writes them), so a grab copies nothing the caller does not ask for:
// callers read them through pixels() and keep what they need of the grab
// before, through the `previous` buffer each grab fills first.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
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
  // Grabs width x height pixels into pixels(). Fails when the monitor is gone
  // or the display is lost; the caller then opens a new source. A `previous`
  // of exactly pixels().size() bytes first receives a copy of pixels(), the
  // grab before this one; an empty one (or none to copy) is left alone.
  virtual std::expected<GrabbedArea, std::string> grab(std::span<std::uint8_t> previous) = 0;

  // As grab(), for a caller that compares each grab with the one before it:
  // a source that learns from the display where the screen changed may
  // rewrite only those parts of pixels() and list them in `changed`, copying
  // only those parts into `previous` first, each to its own place (the rest
  // of `previous` is left as it was). It grabs the whole image when it knows
  // nothing (no such support, the first grab, the monitor's rectangle
  // changed).
  virtual std::expected<GrabbedArea, std::string> grab_changes(std::span<std::uint8_t> previous) {
    return grab(previous);
  }

  // The last successful grab: 4 bytes per pixel (blue, green, red and one
  // byte that means nothing but stays as the display keeps it), rows top to
  // bottom without padding, valid until the next grab or the source's end. A
  // failed grab leaves them as the last successful one left them (what it had
  // rewritten is put back from `previous`), or empty when it cannot.
  virtual std::span<const std::uint8_t> pixels() const = 0;
};

// A source for `monitor` (as listed by a MonitorEnumerator of the same
// platform).
std::expected<std::unique_ptr<FrameSource>, std::string> make_frame_source(
    const PlatformMonitor& monitor);

}  // namespace pellox
