#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/input_device.h"

namespace pellox {

using InputDeviceFactory =
    std::function<std::expected<std::unique_ptr<InputDevice>, std::string>()>;

// The INPUT_SIMULATOR slot: the input device, created by the first event
// that needs one and kept from then on. Its lock is taken before
// MONITOR_ORIGIN's.
struct InputSimulatorSlot {
  explicit InputSimulatorSlot(InputDeviceFactory factory) : factory(std::move(factory)) {}

  std::mutex mutex;
  InputDeviceFactory factory;
  std::unique_ptr<InputDevice> device;
  // Key codes already reported as having no key here: each is told once.
  std::set<std::string, std::less<>> unmapped_codes;
};

}  // namespace pellox
