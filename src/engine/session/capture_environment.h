#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "engine/capture/capture_backend.h"
#include "engine/core/logger.h"
#include "engine/core/stream_params.h"
#include "platform/pointer_source.h"

namespace pellox {

using CaptureClock = std::chrono::steady_clock;

// Everything the capture loop reaches outside itself: the desktop's monitors,
// pixels and pointer, the clock every interval is measured on and the sleep
// that paces it, the engine's logger and its stream settings. The program uses the
// desktop's; tests put fakes in each place.
struct CaptureEnvironment {
  CaptureBackend backend;
  std::function<std::expected<std::unique_ptr<PointerSource>, std::string>()> open_pointer_source;
  std::function<CaptureClock::time_point()> now;
  std::function<void(CaptureClock::duration)> sleep_for;
  std::shared_ptr<Logger> log;
  // The engine's, shared with its host sessions.
  std::shared_ptr<StreamParams> stream_params = std::make_shared<StreamParams>();
};

// The desktop's monitors, frames and pointer, the steady clock and real
// sleeps, with the engine's logger and stream settings.
CaptureEnvironment desktop_capture_environment(std::shared_ptr<Logger> log,
                                               std::shared_ptr<StreamParams> stream_params);

}  // namespace pellox
