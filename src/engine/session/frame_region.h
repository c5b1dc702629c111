#pragma once

#include "engine/capture/captured_frame.h"
#include "engine/capture/rect.h"

namespace pellox {

// What one frame sends: the whole frame as a key frame, or the bounding box of
// its changed tiles.
struct FrameRegion {
  // In full-resolution frame pixels, inside the frame.
  Rect rect;
  bool is_keyframe = false;
  // Share of the frame the changed tiles cover, 0..1.
  float dirty_ratio = 0.0f;
};

// Changed tiles covering at least this share of a frame send it whole: one
// image of the whole screen then costs little more than the crop and needs no
// old pixels on the viewer's side.
inline constexpr float kWholeFrameDirtyRatio = 0.6f;

// The region of `frame` to send; `forced_whole` (a key frame is due) sends
// the whole frame whatever changed.
FrameRegion choose_frame_region(const CapturedFrame& frame, bool forced_whole);

}  // namespace pellox
