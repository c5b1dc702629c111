/*
 * Checks the application's input injection against a real X server by reading the result back over
 * a separate Xlib connection. The fixture splits one virtual screen into two monitors, inject()
 * passes an event on with the engine's own slots, and the tests compare the pointer position or
 * the events a focused window received. Tests that expect events create that window first, because
 * it must be mapped and focused before anything is injected. The last test uses a server of its
 * own and expects its loss to come back as errors.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

#include "app/engine.h"
#include "app/input_injection.h"
#include "app/monitor_origin.h"
#include "platform/input_device.h"
#include "support/test_engine.h"
#include "support/xvfb_server.h"

// Xlib's macros (None, Bool, Status) clash with gtest's names: included last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace pellox {
namespace {

// Wide enough for the two 1920-pixel monitors of SetUp side by side. TestWindow and the
// screen-edge test repeat this size as literals, so they must change with it.
const auto* const kXvfb =
    test::register_xvfb_environment({.width = 3840, .height = 1080, .depth = 24});

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using TestDisplay = std::unique_ptr<Display, DisplayCloser>;

// Atoms belong to the server, not to a connection, so the number interned here is the one other
// clients of that server get for the same monitor name.
std::uint32_t atom_id(Display* display, const char* name) {
  return static_cast<std::uint32_t>(XInternAtom(display, name, False));
}

// A window over the whole screen that has the keyboard focus and reports
// keys and buttons.
class TestWindow {
 public:
  explicit TestWindow(Display* display) : display_(display) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask;
    window_ =
        XCreateWindow(display, DefaultRootWindow(display), 0, 0, 3840, 1080, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(display, window_);
    XSync(display, False);
    // The window has to be viewable by now, or the server answers BadMatch.
    XSetInputFocus(display, window_, RevertToParent, CurrentTime);
    // Injected keys do not travel over this connection, so without this round trip they could
    // overtake the focus request.
    XSync(display, False);
  }
  ~TestWindow() {
    XDestroyWindow(display_, window_);
    XSync(display_, False);
  }

  // The next key or button event, waiting at most two seconds.
  std::optional<XEvent> next_event() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
      // Empties Xlib's own queue before polling: events already read into it no longer make the
      // socket readable.
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        // Others are dropped, such as MappingNotify, which the server sends to clients whatever
        // their event mask.
        if (event.type == KeyPress || event.type == KeyRelease || event.type == ButtonPress ||
            event.type == ButtonRelease) {
          return event;
        }
      }
      // Sleeps in slices of 50 ms, so the deadline is checked again even if nothing arrives.
      pollfd waiter{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&waiter, 1, 50);
    }
    return std::nullopt;
  }

 private:
  // Borrowed from the fixture, whose connection outlives a window local to a test body.
  Display* display_;
  Window window_;
};

// gtest builds a new fixture for each test, so a monitor selected in one does not carry over to
// the next, though the X server and its pointer are shared.
class X11InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kXvfb->server()
                    ->set_monitors({{"LEFT-1", 0, 0, 1920, 1080, true},
                                    {"RIGHT-2", 1920, 0, 1920, 1080, false}})
                    .has_value());
    display.reset(XOpenDisplay(kXvfb->server()->display_name().c_str()));
    ASSERT_NE(display, nullptr);
  }

  // Root coordinates, spanning both monitors: x = 1930 is ten pixels into the right one.
  std::pair<int, int> pointer() {
    Window root = None;
    Window child = None;
    int x = 0;
    int y = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned mask = 0;
    XQueryPointer(display.get(), DefaultRootWindow(display.get()), &root, &child, &x, &y, &window_x,
                  &window_y, &mask);
    return {x, y};
  }

  // Replays `event` through the engine's slots, on the desktop's devices.
  void inject(const InputEvent& event) {
    // Built anew for each event; what must last between calls, such as the origin a monitor switch
    // sets, lives in the engine.
    InputInjectionTargets targets{engine.input_simulator,  engine.monitor_origin,
                                  engine.active_monitor,   engine.log(),
                                  make_monitor_enumerator, {}};
    inject_input_event(event, targets);
  }

  TestDisplay display;
  Engine engine{test::test_engine_options()};
};

TEST_F(X11InputTest, MovesLandOnTheSelectedMonitorAndStopAtTheScreenEdge) {
  inject(input::SwitchMonitor{atom_id(display.get(), "RIGHT-2")});
  EXPECT_EQ(engine.monitor_origin.load(), (MonitorOrigin{1920, 0}));
  inject(input::MouseMove{10, 20});
  EXPECT_EQ(pointer(), std::make_pair(1930, 20));
  // 1920 + 5000 is beyond the screen, so x stops at 3839, and y at 1079.
  inject(input::MouseMove{5000, 70000});
  EXPECT_EQ(pointer(), std::make_pair(3839, 1079));
  // The limit is the whole screen, not the selected monitor: with RIGHT-2 selected, x still
  // reaches 0, which is on LEFT-1.
  inject(input::MouseMove{-2'000'000'000, -5});
  EXPECT_EQ(pointer(), std::make_pair(0, 0));

  inject(input::SwitchMonitor{atom_id(display.get(), "LEFT-1")});
  inject(input::MouseMove{10, 20});
  EXPECT_EQ(pointer(), std::make_pair(10, 20));
}

// Pairs a browser KeyboardEvent.code name with the keysym expected without modifiers.
struct KeyCase {
  const char* code;
  KeySym keysym;
};

TEST_F(X11InputTest, KeysReachTheFocusedWindowAsTheirKeysyms) {
  TestWindow window(display.get());
  const KeyCase cases[] = {
      {"KeyA", XK_a},
      {"Digit7", XK_7},
      {"Enter", XK_Return},
      {"ArrowLeft", XK_Left},
      {"F5", XK_F5},
      {"NumpadAdd", XK_KP_Add},
      {"Slash", XK_slash},
      {"ShiftLeft", XK_Shift_L},
      {"Backspace", XK_BackSpace},
      {"PrintScreen", XK_Print},
      {"Pause", XK_Pause},
      {"ContextMenu", XK_Menu},
      {"Backquote", XK_grave},
      // The ISO key itself, not the comma key that has "<" shifted.
      {"IntlBackslash", XK_less},
  };
  for (const KeyCase& c : cases) {
    inject(input::Key{c.code, true, 0});
    // Released before the next row, so ShiftLeft does not stay held for the keys after it.
    inject(input::Key{c.code, false, 0});
    for (const int type : {KeyPress, KeyRelease}) {
      const auto event = window.next_event();
      ASSERT_TRUE(event.has_value()) << c.code;
      EXPECT_EQ(event->type, type) << c.code;
      // Index 0 is the unshifted keysym, whatever modifiers the event carries.
      EXPECT_EQ(XLookupKeysym(const_cast<XKeyEvent*>(&event->xkey), 0), c.keysym) << c.code;
    }
  }
}

TEST_F(X11InputTest, ButtonsAndTheWheelReachTheWindowUnderThePointer) {
  TestWindow window(display.get());
  inject(input::SwitchMonitor{atom_id(display.get(), "LEFT-1")});
  inject(input::MouseMove{100, 100});
  inject(input::MouseButton{2, true});
  inject(input::MouseButton{2, false});
  inject(input::MouseWheel{1});
  inject(input::MouseWheel{-1});
  // X counts left, middle, right as 1, 2, 3, so button 2 arrives as 3. A wheel step is a press and
  // release: 1 becomes button 5 (down), -1 button 4 (up).
  const std::pair<int, unsigned> expected[] = {{ButtonPress, 3}, {ButtonRelease, 3},
                                               {ButtonPress, 5}, {ButtonRelease, 5},
                                               {ButtonPress, 4}, {ButtonRelease, 4}};
  for (const auto& [type, button] : expected) {
    const auto event = window.next_event();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->type, type);
    EXPECT_EQ(event->xbutton.button, button);
    EXPECT_EQ(event->xbutton.x_root, 100);
  }
}

// Not on the fixture, so the shared server survives. Xlib's default handler for a lost connection
// exits the process, which would end the whole test run.
TEST(X11InputLostServer, KillingTheServerFailsLaterCallsWithoutEndingTheProcess) {
  auto server = test::XvfbServer::start({.width = 640, .height = 480, .depth = 24});
  ASSERT_TRUE(server.has_value()) << server.error();
  const std::string previous_display = std::getenv("DISPLAY");
  (*server)->export_display();
  auto device = make_input_device();
  ASSERT_TRUE(device.has_value()) << device.error();
  // Has to succeed first, so that the failures below can only come from stopping the server.
  ASSERT_TRUE((*device)->move_pointer(5, 5).has_value());
  (*server)->stop();
  EXPECT_FALSE((*device)->move_pointer(6, 6).has_value());
  EXPECT_FALSE((*device)->button(PointerButton::Left, true).has_value());
  const auto key = (*device)->key(VirtualKey::Return, true);
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error(), "connection to the X server lost");
  ::setenv("DISPLAY", previous_display.c_str(), 1);
}

}  // namespace
}  // namespace pellox
