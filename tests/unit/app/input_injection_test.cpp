/*
 * Feeds input events to inject_input_event and compares what a fake device recorded with what a
 * real one should have been told. The targets tie together the state that events share: a device
 * slot filled on demand, the origin added to moves, the active monitor's cell, and two places for
 * messages. Monitor switches change the origin and the cell, so the order of events in a replay
 * matters.
 */
#include "app/input_injection.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "fakes/fake_input_device.h"
#include "fakes/fake_monitor_enumerator.h"
#include "fakes/recording_logger.h"

namespace pellox {
namespace {

using test::FakeMonitorEnumerator;
using test::FakeMonitorLayout;
using test::InputRecording;
using test::RecordedButton;
using test::RecordedCharacter;
using test::RecordedInput;
using test::RecordedKey;
using test::RecordedMove;
using test::RecordedWheel;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// Holds one set of targets per test, with two monitors: A at the origin, and B to its right and
// 200 higher. State lasts between replay() calls, so a later replay goes on with the same origin
// and device.
class InputInjectionTest : public ::testing::Test {
 protected:
  InputInjectionTest()
      : simulator([this]() -> std::expected<std::unique_ptr<InputDevice>, std::string> {
          // Counted before the failure check, so creations is the number of attempts, failed ones
          // included.
          ++creations;
          if (failures_left > 0) {
            --failures_left;
            return std::unexpected(std::string("no XTEST"));
          }
          return std::make_unique<test::FakeInputDevice>(recording);
        }),
        targets{
            simulator,
            origin,
            active_monitor,
            *log,
            [layout = layout]() -> std::expected<std::unique_ptr<MonitorEnumerator>, std::string> {
              return std::make_unique<FakeMonitorEnumerator>(layout);
            },
            [this](std::string_view line) { host_lines.emplace_back(line); }} {
    // B's handle doesn't fit in 32 bits. Switch events carry 32-bit ids, so the tests name it by
    // its low half, 0x22.
    layout->set(std::vector<PlatformMonitor>{{.handle = 11,
                                              .name = "A",
                                              .x = 0,
                                              .y = 0,
                                              .width = 1920u,
                                              .height = 1080u,
                                              .is_primary = true},
                                             {.handle = 0x7'0000'0022ull,
                                              .name = "B",
                                              .x = 1920,
                                              .y = -200,
                                              .width = 1280u,
                                              .height = 1024u,
                                              .is_primary = false}});
  }

  // Injects the events in order and returns what the device recorded; an empty result means that
  // none of them reached it.
  std::vector<RecordedInput> replay(const std::vector<InputEvent>& events) {
    for (const InputEvent& event : events) inject_input_event(event, targets);
    return recording->take();
  }

  std::shared_ptr<InputRecording> recording = std::make_shared<InputRecording>();
  std::shared_ptr<FakeMonitorLayout> layout = std::make_shared<FakeMonitorLayout>();
  int creations = 0;
  // How many of the next attempts to create a device fail before one succeeds.
  int failures_left = 0;
  std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
  std::vector<std::string> host_lines;
  InputSimulatorSlot simulator;
  MonitorOriginSlot origin;
  ActiveMonitorSlot active_monitor;
  // Stays last: it is built from the slots and the logger above, and members are constructed in
  // the order of their declaration.
  InputInjectionTargets targets;
};

TEST_F(InputInjectionTest, MovesArePlacedOnTheSelectedMonitor) {
  // Event positions are relative to the monitor, so x becomes 1920 + 10 = 1930 and y stays 20.
  origin.store({1920, 0});
  EXPECT_EQ(replay({input::MouseMove{10, 20}}),
            (std::vector<RecordedInput>{RecordedMove{1930, 20}}));
}

TEST_F(InputInjectionTest, MoveSumsAreClampedInsteadOfOverflowing) {
  // The first move would pass both limits by 5 and stops at kMax and kMin. The second goes the
  // other way and fits: kMax - 5 - 10 = kMax - 15 and kMin + 5 + 10 = kMin + 15.
  origin.store({kMax - 5, kMin + 5});
  EXPECT_EQ(
      replay({input::MouseMove{10, -10}, input::MouseMove{-10, 10}}),
      (std::vector<RecordedInput>{RecordedMove{kMax, kMin}, RecordedMove{kMax - 15, kMin + 15}}));
}

// Numbers 0, 1 and 2 are left, middle and right; the other numbers tried, 3 and 255, count as left
// instead of being dropped.
TEST_F(InputInjectionTest, PageButtonsMapToLeftMiddleAndRight) {
  EXPECT_EQ(
      replay({input::MouseButton{0, true}, input::MouseButton{1, true},
              input::MouseButton{2, false}, input::MouseButton{3, true},
              input::MouseButton{255, false}}),
      (std::vector<RecordedInput>{
          RecordedButton{PointerButton::Left, true}, RecordedButton{PointerButton::Middle, true},
          RecordedButton{PointerButton::Right, false}, RecordedButton{PointerButton::Left, true},
          RecordedButton{PointerButton::Left, false}}));
}

// A notch is 120 with the sign turned round, so 3 gives -360 and -1 gives 120. The extremes stop
// at kMaxWheelNotches; kMin has no positive counterpart in 32 bits, so a 32-bit sign change can't
// come before the cap.
TEST_F(InputInjectionTest, WheelDeltaTurnsIntoCappedNotches) {
  EXPECT_EQ(replay({input::MouseWheel{3}, input::MouseWheel{-1}, input::MouseWheel{kMax},
                    input::MouseWheel{kMin}}),
            (std::vector<RecordedInput>{RecordedWheel{-360}, RecordedWheel{120},
                                        RecordedWheel{-120 * kMaxWheelNotches},
                                        RecordedWheel{120 * kMaxWheelNotches}}));
}

// Six events leave four records, as the empty code and "Key " press nothing. KeyQ gives a
// lower-case q whether its last field is 1 or 0.
TEST_F(InputInjectionTest, KeysPressNamedKeysOrCharactersAndUnknownCodesNothing) {
  EXPECT_EQ(replay({input::Key{"KeyQ", true, 1}, input::Key{"KeyQ", false, 0},
                    input::Key{"ArrowLeft", true, 0}, input::Key{"NumpadAdd", true, 0},
                    input::Key{"", true, 0}, input::Key{"Key ", true, 0}}),
            (std::vector<RecordedInput>{
                RecordedCharacter{U'q', true}, RecordedCharacter{U'q', false},
                RecordedKey{VirtualKey::Left, true}, RecordedKey{VirtualKey::KeypadAdd, true}}));
}

// MediaPlayPause comes three times, press and release, yet gives one line. The 200-character code
// must leave neither input nor a line, so text of that length isn't passed on to the host's log.
TEST_F(InputInjectionTest, KeysWithoutAKeyHereAreIgnoredAndToldToTheHostOncePerCode) {
  EXPECT_EQ(replay({input::Key{"PrintScreen", true, 0}, input::Key{"PrintScreen", false, 0},
                    input::Key{"MediaPlayPause", true, 0}, input::Key{"MediaPlayPause", false, 0},
                    input::Key{"Lang1", true, 0}, input::Key{"MediaPlayPause", true, 0},
                    input::Key{std::string(200, 'X'), true, 0}}),
            (std::vector<RecordedInput>{RecordedKey{VirtualKey::PrintScreen, true},
                                        RecordedKey{VirtualKey::PrintScreen, false}}));
  EXPECT_EQ(host_lines, (std::vector<std::string>{
                            "ignored the key \"MediaPlayPause\": this PC has no key for it",
                            "ignored the key \"Lang1\": this PC has no key for it"}));
}

TEST_F(InputInjectionTest, FailedDeviceCreationIsLoggedAndRetriedByTheNextEvent) {
  // The first attempt fails, and its event is lost, not queued: the later replay shows only its
  // own two moves. Two creations in all mean one failure and one device that served both moves.
  failures_left = 1;
  EXPECT_TRUE(replay({input::MouseMove{1, 2}}).empty());
  EXPECT_EQ(log->error_lines(),
            std::vector<std::string>{"[Pellox Input] simulator init failed: no XTEST"});
  EXPECT_EQ(replay({input::MouseMove{3, 4}, input::MouseMove{5, 6}}),
            (std::vector<RecordedInput>{RecordedMove{3, 4}, RecordedMove{5, 6}}));
  EXPECT_EQ(creations, 2);
}

TEST_F(InputInjectionTest, SwitchMonitorStoresTheCellAndTheOriginWithoutInput) {
  // The cell is shared with whoever captures, so the switch has to write into this object and not
  // put another in its place.
  const MonitorCell cell = std::make_shared<std::atomic<std::uint32_t>>(11);
  active_monitor.set(cell);
  EXPECT_TRUE(replay({input::SwitchMonitor{0x22}}).empty());
  EXPECT_EQ(cell->load(), 0x22u);
  EXPECT_EQ(origin.load(), (MonitorOrigin{1920, -200}));
  // A switch needs no device, so none may have been created up to here.
  EXPECT_EQ(creations, 0);
  // The new origin applies to the next move: 1920 + 5 = 1925 and -200 + 5 = -195.
  EXPECT_EQ(replay({input::MouseMove{5, 5}}),
            (std::vector<RecordedInput>{RecordedMove{1925, -195}}));
}

// With no cell set there is nothing to store the id in, but later moves must still land on the
// chosen monitor.
TEST_F(InputInjectionTest, SwitchMonitorWithoutSharingOnlyMovesTheOrigin) {
  replay({input::SwitchMonitor{0x22}});
  EXPECT_EQ(active_monitor.get(), nullptr);
  EXPECT_EQ(origin.load(), (MonitorOrigin{1920, -200}));
}

TEST_F(InputInjectionTest, SwitchToUnknownMonitorIsIgnoredAndLogged) {
  const MonitorCell cell = std::make_shared<std::atomic<std::uint32_t>>(11);
  active_monitor.set(cell);
  origin.store({7, 8});
  // 7 is the high half of B's handle, so this also shows that only the low 32 bits are matched.
  // The cell and the origin keep their values.
  replay({input::SwitchMonitor{0x7}});
  EXPECT_EQ(log->error_lines(),
            std::vector<std::string>{"[Pellox Input] ignoring switch to unknown monitor 7"});
  EXPECT_EQ(cell->load(), 11u);
  EXPECT_EQ(origin.load(), (MonitorOrigin{7, 8}));
}

TEST_F(InputInjectionTest, SwitchIsIgnoredWhenMonitorsCannotBeListed) {
  // The id asked for matches the cell, but without a list it can't be looked up, so the switch
  // must change nothing.
  layout->set(std::unexpected(std::string("cannot open X display")));
  const MonitorCell cell = std::make_shared<std::atomic<std::uint32_t>>(11);
  active_monitor.set(cell);
  replay({input::SwitchMonitor{11}});
  EXPECT_EQ(cell->load(), 11u);
  EXPECT_EQ(origin.load(), (MonitorOrigin{0, 0}));
}

// The handles of A and B share the low half 5, and the one listed first wins, giving 100, 50.
// Monitor 6 has no x, which counts as 0. An id without a match leaves the slot as the last call
// set it.
TEST(SelectMonitor, StoresTheFirstMatchingMonitorsOriginOrNothing) {
  auto layout = std::make_shared<FakeMonitorLayout>();
  layout->set(std::vector<PlatformMonitor>{{.handle = 0x1'0000'0005ull,
                                            .name = "A",
                                            .x = 100,
                                            .y = 50,
                                            .width = 10u,
                                            .height = 10u,
                                            .is_primary = true},
                                           {.handle = 0x5,
                                            .name = "B",
                                            .x = 900,
                                            .y = 900,
                                            .width = 10u,
                                            .height = 10u,
                                            .is_primary = false},
                                           {.handle = 0x6,
                                            .name = std::nullopt,
                                            .x = std::nullopt,
                                            .y = 40,
                                            .width = std::nullopt,
                                            .height = std::nullopt,
                                            .is_primary = std::nullopt}});
  FakeMonitorEnumerator monitors(layout);
  MonitorOriginSlot slot;
  select_monitor(5, monitors, slot);
  EXPECT_EQ(slot.load(), (MonitorOrigin{100, 50}));
  select_monitor(6, monitors, slot);
  EXPECT_EQ(slot.load(), (MonitorOrigin{0, 40}));
  select_monitor(99, monitors, slot);
  EXPECT_EQ(slot.load(), (MonitorOrigin{0, 40}));
}

}  // namespace
}  // namespace pellox
