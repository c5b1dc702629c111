#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/active_monitor.h"
#include "app/input_simulator.h"
#include "app/monitor_origin.h"
#include "engine/core/logger.h"
#include "engine/wire/transport_message.h"
#include "platform/monitor_enumerator.h"

namespace pellox {

// A wheel event moves at most this many notches either way.
inline constexpr std::int32_t kMaxWheelNotches = 50;

// The state injection works on; the engine's slots in the program.
struct InputInjectionTargets {
  InputSimulatorSlot& simulator;
  MonitorOriginSlot& origin;
  ActiveMonitorSlot& active_monitor;
  Logger& log;
  std::function<std::expected<std::unique_ptr<MonitorEnumerator>, std::string>()> open_enumerator;
  // The host's page log: told once per key code that no key here answers.
  std::function<void(std::string_view)> host_log;
};

// Replays one viewer input event on the desktop, positions relative to the
// selected monitor; a SwitchMonitor selects another monitor for capture and
// input instead, and is ignored (and logged) when no monitor has its id.
// Runs on the caller's task; every failure stays inside.
void inject_input_event(const InputEvent& event, InputInjectionTargets& targets);

}  // namespace pellox
