/*
 * Binds the capture loop's environment to the real desktop: the monitor, frame and pointer
 * factories are stored as callables, so no device is opened here, and the clock and sleep are thin
 * wrappers over the standard library.
 */
#include "engine/session/capture_environment.h"

#include <thread>

#include "platform/frame_source.h"
#include "platform/monitor_enumerator.h"

namespace pellox {
CaptureEnvironment desktop_capture_environment(std::shared_ptr<Logger> log,
                                               std::shared_ptr<StreamParams> stream_params) {
  return CaptureEnvironment{
      .backend = {.open_enumerator = make_monitor_enumerator,
                  .open_frame_source = make_frame_source},
      .open_pointer_source = make_pointer_source,
      .now = [] { return CaptureClock::now(); },
      .sleep_for = [](CaptureClock::duration d) { std::this_thread::sleep_for(d); },
      .log = std::move(log),
      .stream_params = std::move(stream_params),
  };
}

}  // namespace pellox
