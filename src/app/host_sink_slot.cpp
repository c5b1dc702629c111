/*
 * Raises the stops only; emptying HOST_SINK is left to the callers.
 */
#include "app/host_sink_slot.h"

namespace pellox {

void stop_hosting_links(const HostingRecord& record) {
  for (const LinkStop& stop : record.stops) stop.raise();
}

}  // namespace pellox
