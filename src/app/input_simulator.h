#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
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
};

}  // namespace pellox
