/*
 * Keeps the process's single input simulator slot, built on first use; the device factory is only
 * stored here, not run.
 */
#include "app/input_simulator.h"

namespace pellox {

InputSimulatorSlot& input_simulator_slot() {
  static InputSimulatorSlot slot(make_input_device);
  return slot;
}

}  // namespace pellox
