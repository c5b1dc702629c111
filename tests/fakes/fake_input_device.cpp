/*
 * Turns each device call into one RecordedInput value and appends it to the shared InputRecording,
 * so calls of different kinds keep their relative order.
 */
#include "fake_input_device.h"

namespace pellox::test {

// Arguments are recorded as given, without range checks, and the call reports success.
std::expected<void, std::string> FakeInputDevice::move_pointer(std::int32_t x, std::int32_t y) {
  recording_->add(RecordedMove{x, y});
  return {};
}

std::expected<void, std::string> FakeInputDevice::button(PointerButton button, bool pressed) {
  recording_->add(RecordedButton{button, pressed});
  return {};
}

std::expected<void, std::string> FakeInputDevice::wheel(std::int32_t amount) {
  recording_->add(RecordedWheel{amount});
  return {};
}

std::expected<void, std::string> FakeInputDevice::key(VirtualKey key, bool pressed) {
  recording_->add(RecordedKey{key, pressed});
  return {};
}

std::expected<void, std::string> FakeInputDevice::character(char32_t character, bool pressed) {
  recording_->add(RecordedCharacter{character, pressed});
  return {};
}

}  // namespace pellox::test
