/*
 * Gives each kind of input a small struct and joins them in the RecordedInput variant, so one
 * vector can hold a mixed sequence. FakeInputDevice adds to an InputRecording that it shares with
 * the test, and the test drains it with take. The recording's mutex allows the two to run on
 * different threads.
 */
#pragma once

// An input device that records every call, in order, for tests of input
// injection. Shared state lets a test keep watching after the device was
// handed over to the code under test.

#include <memory>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include "platform/input_device.h"

namespace pellox::test {

// The defaulted comparison lets a test compare whole sequences. Variants are equal only when they
// hold the same alternative, so a key press never equals a character press.
struct RecordedMove {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const RecordedMove&) const = default;
};
struct RecordedButton {
  PointerButton button = PointerButton::Left;
  bool pressed = false;
  bool operator==(const RecordedButton&) const = default;
};
struct RecordedWheel {
  std::int32_t amount = 0;
  bool operator==(const RecordedWheel&) const = default;
};
struct RecordedKey {
  VirtualKey key = VirtualKey::Return;
  bool pressed = false;
  bool operator==(const RecordedKey&) const = default;
};
struct RecordedCharacter {
  char32_t character = 0;
  bool pressed = false;
  bool operator==(const RecordedCharacter&) const = default;
};
using RecordedInput =
    std::variant<RecordedMove, RecordedButton, RecordedWheel, RecordedKey, RecordedCharacter>;

class InputRecording {
 public:
  void add(RecordedInput input) {
    const std::lock_guard lock(mutex_);
    inputs_.push_back(input);
  }
  // Empties the list in the same locked step that returns it, so an input added meanwhile lands in
  // this result or the next, never in both.
  std::vector<RecordedInput> take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(inputs_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<RecordedInput> inputs_;
};

class FakeInputDevice final : public InputDevice {
 public:
  // The pointer must not be null, as each call uses it unchecked.
  explicit FakeInputDevice(std::shared_ptr<InputRecording> recording)
      : recording_(std::move(recording)) {}

  std::expected<void, std::string> move_pointer(std::int32_t x, std::int32_t y) override;
  std::expected<void, std::string> button(PointerButton button, bool pressed) override;
  std::expected<void, std::string> wheel(std::int32_t amount) override;
  std::expected<void, std::string> key(VirtualKey key, bool pressed) override;
  std::expected<void, std::string> character(char32_t character, bool pressed) override;

 private:
  std::shared_ptr<InputRecording> recording_;
};

}  // namespace pellox::test
