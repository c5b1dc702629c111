#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/capture/capture_backend.h"
#include "engine/transport/stream_params.h"
#include "platform/pointer_source.h"

namespace pellox {

using CaptureClock = std::chrono::steady_clock;

// Everything the capture loop reaches outside itself: the desktop's monitors,
// pixels and pointer, the clock every interval is measured on and the sleep
// that paces it, the console and the stream settings. The program uses the
// desktop's; tests put fakes in each place.
struct CaptureEnvironment {
  CaptureBackend backend;
  std::function<std::expected<std::unique_ptr<PointerSource>, std::string>()> open_pointer_source;
  std::function<CaptureClock::time_point()> now;
  std::function<void(CaptureClock::duration)> sleep_for;
  // One whole console line each: progress, failures.
  std::function<void(std::string_view)> print_line;
  std::function<void(std::string_view)> print_error_line;
  StreamParams* stream_params = &process_stream_params();
};

// The desktop's monitors, frames and pointer, the steady clock, real sleeps,
// standard output and error, and the process's stream settings.
CaptureEnvironment desktop_capture_environment();

}  // namespace pellox
