#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/frame_source.h"
#include "platform/monitor_enumerator.h"

namespace pellox {

// Where a capturer gets its monitors and pixels from: the platform's
// factories in the program, fakes in tests.
struct CaptureBackend {
  std::function<std::expected<std::unique_ptr<MonitorEnumerator>, std::string>()> open_enumerator;
  std::function<std::expected<std::unique_ptr<FrameSource>, std::string>(const PlatformMonitor&)>
      open_frame_source;
};

}  // namespace pellox
