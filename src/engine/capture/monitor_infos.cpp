/*
 * Converts the platform's monitor records, whose fields may be missing, into wire records that
 * always carry a value.
 */
#include "engine/capture/monitor_infos.h"

namespace pellox {

std::vector<MonitorInfo> collect_monitor_infos(std::span<const PlatformMonitor> monitors,
                                               std::string_view default_name) {
  std::vector<MonitorInfo> infos;
  infos.reserve(monitors.size());
  for (const PlatformMonitor& monitor : monitors) {
    // The id has no fallback here: it comes from monitor_id, while each other field is defaulted
    // on its own.
    infos.push_back({.id = monitor_id(monitor),
                     .name = monitor.name.value_or(std::string(default_name)),
                     .x = monitor.x.value_or(0),
                     .y = monitor.y.value_or(0),
                     .width = monitor.width.value_or(0),
                     .height = monitor.height.value_or(0),
                     .is_primary = monitor.is_primary.value_or(false)});
  }
  return infos;
}

}  // namespace pellox
