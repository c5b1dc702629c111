#include "engine/transport/stale_pictures.h"

#include <gtest/gtest.h>

#include <vector>

namespace pellox {
namespace {

using namespace std::chrono_literals;
using Clock = StalePictures::Clock;

// The viewer's clock starts here; the host's clock reads kHostEpochMs then.
const Clock::time_point kStart = Clock::time_point(std::chrono::hours(1000));
constexpr std::uint64_t kHostEpochMs = 1'700'000'000'000;

std::uint64_t host_ms_at(Clock::time_point at) {
  return kHostEpochMs +
         static_cast<std::uint64_t>(
             std::chrono::duration_cast<std::chrono::milliseconds>(at - kStart).count());
}

// One step of what the viewer receives: at `at`, a probe sent then by the host
// (when `probe`), or a picture the host captured `age` before `at`.
struct Received {
  std::chrono::milliseconds at;
  bool probe = false;
  std::chrono::milliseconds age{};
};

Received probe(std::chrono::milliseconds at, std::chrono::milliseconds delayed = 0ms) {
  return {at, true, delayed};
}
Received picture(std::chrono::milliseconds at, std::chrono::milliseconds age) {
  return {at, false, age};
}

// Whether each picture was shown, in order.
std::vector<bool> shown(const std::vector<Received>& script) {
  StalePictures stale;
  std::vector<bool> out;
  for (const Received& r : script) {
    const Clock::time_point at = kStart + r.at;
    stale.record_message(at);
    if (r.probe) {
      stale.record_host_clock(at, host_ms_at(at - r.age));
    } else {
      out.push_back(stale.shows(at, host_ms_at(at - r.age)));
    }
  }
  return out;
}

TEST(StalePictures, SkipsOldPicturesOnlyWhileCatchingUpAfterASilence) {
  struct Case {
    const char* name;
    std::vector<Received> script;
    std::vector<bool> shown;
  };
  const std::vector<Case> cases = {
      {"no silence: a late picture is shown however old",
       {probe(0ms), picture(250ms, 5s), probe(500ms), picture(700ms, 20ms)},
       {true, true}},
      {"after a 10 s silence the old pictures go, the first recent one ends it",
       {probe(0ms), picture(100ms, 30ms), probe(10'100ms, 10s), picture(10'150ms, 10'050ms),
        picture(10'200ms, 10'000ms), picture(10'400ms, 40ms), picture(10'450ms, 3s)},
       {true, false, false, true, true}},
      {"a picture just within the age is shown",
       {probe(0ms), picture(3'000ms, kStalePictureAge - 10ms)},
       {true}},
      {"a silence shorter than the rule's starts nothing",
       {probe(0ms), picture(kLinkSilence - 1ms, 5s)},
       {true}},
      {"a host that never probes gives no clock: nothing is skipped",
       {picture(0ms, 30ms), picture(10'000ms, 10s)},
       {true, true}},
      {"a link that stays slow shows its pictures after the catch-up limit",
       {probe(0ms), picture(5'000ms, 4s), picture(5'000ms + kCatchUpLimit - 1ms, 4s),
        picture(5'000ms + kCatchUpLimit, 4s)},
       {false, false, true}},
      // The probes that come late after the silence do not make the host's
      // clock read earlier than the one least delayed before it.
      {"late probes do not turn the host's clock back",
       {probe(0ms), probe(6'000ms, 6s), probe(6'010ms, 5'990ms), picture(6'020ms, 5s)},
       {false}},
      {"the host's clock is learnt from its least delayed probe",
       {probe(0ms, 900ms), probe(250ms, 100ms), picture(4'000ms, 1'150ms)},
       {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown(c.script), c.shown);
  }
}

TEST(StalePictures, CountsWhatItSkippedSinceTheSilence) {
  StalePictures stale;
  stale.record_message(kStart);
  stale.record_host_clock(kStart, host_ms_at(kStart));
  const Clock::time_point back = kStart + 10s;
  stale.record_message(back);
  EXPECT_TRUE(stale.catching_up());
  EXPECT_FALSE(stale.shows(back, host_ms_at(kStart)));
  EXPECT_FALSE(stale.shows(back + 1ms, host_ms_at(kStart + 1ms)));
  EXPECT_EQ(stale.skipped(), 2u);
  EXPECT_TRUE(stale.shows(back + 2ms, host_ms_at(back)));
  EXPECT_FALSE(stale.catching_up());
}

}  // namespace
}  // namespace pellox
