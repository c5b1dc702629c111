/*
 * Hands out the process-wide slot, built on the first call.
 */
#include "app/active_monitor.h"

namespace pellox {

ActiveMonitorSlot& active_monitor_slot() {
  static ActiveMonitorSlot slot;
  return slot;
}

}  // namespace pellox
