#include "engine/session/capture_environment.h"

#include <thread>

#include "engine/transport/host_log.h"
#include "platform/frame_source.h"
#include "platform/monitor_enumerator.h"

namespace pellox {
CaptureEnvironment desktop_capture_environment() {
  return CaptureEnvironment{
      .backend = {.open_enumerator = make_monitor_enumerator,
                  .open_frame_source = make_frame_source},
      .open_pointer_source = make_pointer_source,
      .now = [] { return CaptureClock::now(); },
      .sleep_for = [](CaptureClock::duration d) { std::this_thread::sleep_for(d); },
      .print_line = print_line,
      .print_error_line = print_error_line,
      .stream_params = &process_stream_params(),
  };
}

}  // namespace pellox
