/*
 * Converts platform monitor records to the form sent out and checks order, narrowed handles and
 * defaults for missing values.
 */
#include "engine/capture/monitor_infos.h"

#include <gtest/gtest.h>

namespace pellox {
namespace {

TEST(CollectMonitorInfos, MapsEveryMonitorInOrderWithDefaultsForUnreadValues) {
  PlatformMonitor unread;
  unread.handle = 0x42;
  const std::vector<PlatformMonitor> monitors = {
      {.handle = 0x1'0000'0007ull,
       .name = "DELL U2720Q",
       .x = -1920,
       .y = 0,
       .width = 1920u,
       .height = 1080u,
       .is_primary = true},
      unread,
  };
  // The handle 0x1'0000'0007 keeps its low 32 bits, giving 7. The fallback name is the caller's
  // choice, so both names are tried on the same unread monitor.
  const auto viewers = collect_monitor_infos(monitors, "Display");
  const auto page = collect_monitor_infos(monitors, "Unknown");
  ASSERT_EQ(viewers.size(), 2u);
  EXPECT_EQ(viewers[0], (MonitorInfo{7, "DELL U2720Q", -1920, 0, 1920, 1080, true}));
  EXPECT_EQ(viewers[1], (MonitorInfo{0x42, "Display", 0, 0, 0, 0, false}));
  EXPECT_EQ(page[1].name, "Unknown");
}

}  // namespace
}  // namespace pellox
