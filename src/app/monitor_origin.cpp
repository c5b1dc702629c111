/*
 * Finds a listed monitor by its id and copies its desktop position into a MonitorOriginSlot. The
 * search is kept apart from the store, so a failed lookup leaves the slot's earlier origin in
 * place.
 */
#include "app/monitor_origin.h"

#include <algorithm>

namespace pellox {

std::optional<MonitorOrigin> find_monitor_origin(std::uint32_t monitor_id,
                                                 MonitorEnumerator& monitors) {
  auto listed = monitors.enumerate();
  if (!listed) return std::nullopt;
  const auto found = std::ranges::find_if(*listed, [&](const PlatformMonitor& monitor) {
    return pellox::monitor_id(monitor) == monitor_id;
  });
  if (found == listed->end()) return std::nullopt;
  return MonitorOrigin{found->x.value_or(0), found->y.value_or(0)};
}

void select_monitor(std::uint32_t monitor_id, MonitorEnumerator& monitors,
                    MonitorOriginSlot& slot) {
  if (const auto origin = find_monitor_origin(monitor_id, monitors)) slot.store(*origin);
}

void select_monitor(std::uint32_t monitor_id, MonitorOriginSlot& slot) {
  auto monitors = make_monitor_enumerator();
  // Without an enumerator there is nothing to search, so the slot keeps its value.
  if (!monitors) return;
  select_monitor(monitor_id, **monitors, slot);
}

}  // namespace pellox
