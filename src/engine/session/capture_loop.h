#pragma once

#include "engine/session/streaming_session.h"

namespace pellox {

// The body of the capture thread, on the calling thread: while `running`
// holds, waits idle without viewers, and with viewers grabs the selected
// monitor, sends its changed region (or the whole frame when a key frame is
// due) as one JPEG packet (as bands of it, each its own packet, when it is
// larger than the slowest viewer's link carries in a moment), the monitor
// list on requests, the encoder announcement, heartbeats and the cursor,
// paced to the frame rate. Returns once `running` is cleared.
void run_capture_loop(const StreamingSession& session);

}  // namespace pellox
