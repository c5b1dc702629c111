#pragma once

// Lists the desktop's monitors. Whoever needs the list (the capture thread,
// command handlers, input injection) creates an enumerator on the thread that
// uses it and keeps it for as long as it likes; an instance is not shared
// between threads. Each enumerate() reads the current layout afresh, in the
// platform's order.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/monitor.h"

namespace pellox {

class MonitorEnumerator {
 public:
  virtual ~MonitorEnumerator() = default;
  virtual std::expected<std::vector<PlatformMonitor>, std::string> enumerate() = 0;
};

// The desktop's enumerator (X11: RandR monitors of the default display).
std::expected<std::unique_ptr<MonitorEnumerator>, std::string> make_monitor_enumerator();

}  // namespace pellox
