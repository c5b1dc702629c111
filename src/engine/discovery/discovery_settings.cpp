/*
 * Defines the process-wide settings slot and the discoverable flag, initially off.
 */
#include "engine/discovery/discovery_settings.h"

namespace pellox {

DiscoverySettingsSlot DISCOVERY_SETTINGS;
std::atomic<bool> DISCOVERABLE{false};

}  // namespace pellox
