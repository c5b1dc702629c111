// init_x11() keeps one display open for the whole process, so that libXext's
// list of the displays that use the X Generic Event extension stays in place
// while the backends open and close their displays on many threads: libXext
// frees that list when its last display closes and creates it anew for the
// next one, without a lock.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/input_device.h"
#include "platform/monitor_enumerator.h"
#include "support/xvfb_server.h"

// Xlib's macros (None, Bool, Status) clash with gtest's names: included last.
#include <X11/Xlib.h>
#include <X11/Xproto.h>
// The header declares C functions without saying so.
extern "C" {
#include <X11/extensions/extutil.h>
}

namespace {

std::atomic<int> g_lists_created{0};
std::atomic<int> g_lists_destroyed{0};

template <typename Function>
Function next_definition(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// libXext calls these through their exported names, so these definitions
// stand in for its own: each counts the call and passes it on.
extern "C" XExtensionInfo* XextCreateExtension() {
  static const auto next = next_definition<XExtensionInfo* (*)()>("XextCreateExtension");
  ++g_lists_created;
  return next();
}

extern "C" void XextDestroyExtension(XExtensionInfo* info) {
  static const auto next = next_definition<void (*)(XExtensionInfo*)>("XextDestroyExtension");
  ++g_lists_destroyed;
  next(info);
}

namespace pellox {
namespace {

const auto* const kXvfb = test::register_xvfb_environment({.width = 320, .height = 240});

constexpr int kThreads = 8;
constexpr int kRounds = 25;

TEST(X11Init, DisplaysOpenedAndClosedOnManyThreadsLeaveLibXextsListsInPlace) {
  ASSERT_NE(kXvfb->server(), nullptr);
  const int created = g_lists_created.load();
  const int destroyed = g_lists_destroyed.load();

  std::atomic<int> failures{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&failures] {
        for (int round = 0; round < kRounds; ++round) {
          // RandR and XTest, each on a display of its own, closed at the end
          // of the round.
          auto monitors = make_monitor_enumerator();
          auto input = make_input_device();
          if (!monitors || !input || !(*monitors)->enumerate()) ++failures;
        }
      });
    }
  }

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(g_lists_destroyed.load(), destroyed);
  EXPECT_EQ(g_lists_created.load(), created);
}

}  // namespace
}  // namespace pellox
