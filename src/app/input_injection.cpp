/*
 * Turns one viewer event into operations on the host's input device. A monitor switch is handled
 * first and uses neither the simulator lock nor the device; other events run wholly under the
 * simulator slot's mutex, which covers creating the device, replaying the event and the set of
 * reported key codes. The monitor origin is loaded afresh for each replayed event, so a completed
 * switch moves the positions of the events after it.
 */
#include "app/input_injection.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "app/input_key_table.h"

namespace pellox {
namespace {

constexpr std::int32_t kWheelNotch = 120;

// Adding in 64 bits cannot overflow for two 32-bit values, and the clamp keeps the narrowing
// exact: 2147483647 + 1920 stays 2147483647 instead of wrapping to a far negative position.
std::int32_t clamped_sum(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(std::int64_t{a} + b, std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max()));
}

void switch_monitor(std::uint32_t monitor_id, InputInjectionTargets& targets) {
  // Checked first: storing an id no monitor has would stop the capture of
  // every viewer.
  std::optional<MonitorOrigin> origin;
  // A missing enumerator, a failed one and an unlisted id all leave the origin empty, so each
  // counts as an unknown monitor.
  if (targets.open_enumerator) {
    if (auto monitors = targets.open_enumerator()) {
      origin = find_monitor_origin(monitor_id, **monitors);
    }
  }
  if (!origin) {
    targets.log.error("[Pellox Input] ignoring switch to unknown monitor " +
                      std::to_string(monitor_id));
    return;
  }
  // Reached only once the origin is known, so a failed lookup leaves both the selected id and the
  // origin as they were.
  targets.active_monitor.store_id(monitor_id);
  targets.origin.store(*origin);
}

// Button 0 and any number other than 1 or 2 press the left button.
PointerButton pointer_button(std::uint8_t page_button) {
  switch (page_button) {
    case 1:
      return PointerButton::Middle;
    case 2:
      return PointerButton::Right;
    default:
      return PointerButton::Left;
  }
}

// The codes come from the peer: only short ones are named, and only so many.
constexpr std::size_t kMaxReportedCodeLength = 32;
constexpr std::size_t kMaxReportedCodes = 64;

// Runs under the simulator lock its caller holds, which guards the set. Once 64 codes are stored,
// new ones pass silently; without a host log nothing is stored.
void report_unmapped(std::string_view code, InputInjectionTargets& targets) {
  auto& reported = targets.simulator.unmapped_codes;
  if (!targets.host_log || code.empty() || code.size() > kMaxReportedCodeLength ||
      reported.size() >= kMaxReportedCodes || reported.contains(code)) {
    return;
  }
  reported.emplace(code);
  targets.host_log("ignored the key \"" + std::string(code) + "\": this PC has no key for it");
}

void replay(const InputEvent& event, InputDevice& device, MonitorOrigin origin,
            InputInjectionTargets& targets) {
  // Each operation's answer is ignored: a blocked input or a key the layout
  // lacks simply does nothing.
  if (const auto* move = std::get_if<input::MouseMove>(&event)) {
    (void)device.move_pointer(clamped_sum(move->x, origin.x), clamped_sum(move->y, origin.y));
  } else if (const auto* button = std::get_if<input::MouseButton>(&event)) {
    (void)device.button(pointer_button(button->button), button->pressed);
  } else if (const auto* wheel = std::get_if<input::MouseWheel>(&event)) {
    // Clamping before multiplying bounds the product: a delta of 3 sends -360, a delta of 1000
    // becomes 50 notches and sends -6000.
    const std::int32_t notches = std::clamp(wheel->delta, -kMaxWheelNotches, kMaxWheelNotches);
    // Positive page deltas scroll down: the wheel turns towards the user.
    (void)device.wheel(-kWheelNotch * notches);
  } else if (const auto* key = std::get_if<input::Key>(&event)) {
    // Press and release go through the same lookup, so a release names the key its press did.
    const auto press = key_for_code(key->code);
    if (!press) {
      report_unmapped(key->code, targets);
      return;
    }
    if (const auto* named = std::get_if<VirtualKey>(&*press)) {
      (void)device.key(*named, key->pressed);
    } else {
      (void)device.character(std::get<char32_t>(*press), key->pressed);
    }
  }
}

}  // namespace

void inject_input_event(const InputEvent& event, InputInjectionTargets& targets) {
  if (const auto* change = std::get_if<input::SwitchMonitor>(&event)) {
    switch_monitor(change->monitor_id, targets);
    return;
  }
  const std::lock_guard simulator_lock(targets.simulator.mutex);
  if (!targets.simulator.device) {
    // A failed creation leaves the slot empty, so the next event tries again.
    auto created = targets.simulator.factory ? targets.simulator.factory()
                                             : std::unexpected(std::string("no input device"));
    if (!created) {
      targets.log.error("[Pellox Input] simulator init failed: " + created.error());
      return;
    }
    targets.simulator.device = std::move(*created);
  }
  const MonitorOrigin origin = targets.origin.load();
  replay(event, *targets.simulator.device, origin, targets);
}

}  // namespace pellox
