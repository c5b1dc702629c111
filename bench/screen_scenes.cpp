/*
 * Draws a test scene on an X display and remembers when each numbered step was there.
 * SceneRunner::start opens the connection and launches the thread; run then builds the windows
 * once with X::show and, for each step, changes the scene, paints the number, waits for the server
 * and notes the time. Other threads reach only the time table, under the mutex, and the atomic
 * step count. stamp_track replays the same MovingPath without a display, so its positions match
 * the drawn ones as long as both use the same screen size.
 */
#include "screen_scenes.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

namespace pellox::bench {
namespace {

using namespace std::chrono_literals;

constexpr auto kStep = std::chrono::microseconds(16667);
constexpr int kVideoFrames = 6;

// Packs 0xRRGGBB, so (1, 2, 3) gives 0x010203. Nothing is masked: each part must lie in 0 to 255.
unsigned long rgb(int r, int g, int b) {
  return (static_cast<unsigned long>(r) << 16) | (static_cast<unsigned long>(g) << 8) |
         static_cast<unsigned long>(b);
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A line of a terminal that prints something new each step.
std::string terminal_line(std::uint32_t step, int columns) {
  static constexpr std::string_view kWords[] = {
      "build",   "[ 42%]", "Compiling", "src/engine/capture.cpp",
      "->",      "ok",     "warning:",  "0x7ffd",
      "linking", "tests",  "passed",    "frame",
      "tile",    "jpeg",   "queue"};
  std::string line = std::to_string(step) + "  ";
  // The step seeds a linear congruential sequence, so the same step gives the same text: step 5
  // starts "5  build queue ". The low bits of such a sequence repeat quickly, hence the shift.
  for (std::uint32_t i = step; static_cast<int>(line.size()) < columns;
       i = i * 1103515245u + 12345u) {
    line += kWords[(i >> 8) % std::size(kWords)];
    line += ' ';
  }
  // The last word may overshoot; cut the line to the exact width.
  line.resize(static_cast<std::size_t>(columns));
  return line;
}

}  // namespace

const char* scene_name(Scene scene) {
  switch (scene) {
    case Scene::Terminal:
      return "terminal";
    case Scene::MovingWindow:
      return "moving_window";
    case Scene::FullScreen:
      return "full_screen";
    case Scene::Idle:
      return "idle";
  }
  return "?";
}

// Leaves a margin of one cell at the left and below: a height of 1080 gives cells of 18 pixels and
// y = 1044, so the stamp ends at 1062.
StampLayout stamp_layout(int screen_height) {
  const int cell = std::max(8, screen_height / 60);
  return {cell, screen_height - 2 * cell, cell};
}

namespace {

// The moving window: a quarter of the screen wide, a third high, bouncing
// off the screen's edges by a few pixels a step.
struct MovingPath {
  // Whole numbers throughout, so two paths built for the same screen stay equal step after step.
  // On 1920x1080 the window is 480x360, starts at (96, 54) and moves by (8, 4).
  int width, height, window_width, window_height, x, y, dx, dy;

  MovingPath(int screen_width, int screen_height)
      : width(screen_width),
        height(screen_height),
        window_width(screen_width / 4),
        window_height(screen_height / 3),
        x(screen_width / 20),
        y(screen_height / 20),
        dx(std::max(2, screen_width / 240)),
        dy(std::max(1, screen_height / 270)) {}

  void step() {
    // Turn before moving, so that the edge is not crossed: at x = 1440 on a 1920 screen, 1448 +
    // 480 is too far, so dx becomes -8 and x 1432.
    if (x + dx < 0 || x + dx + window_width > width) dx = -dx;
    if (y + dy < 0 || y + dy + window_height > height) dy = -dy;
    x += dx;
    y += dy;
  }

  // The stamp in the window's title bar: as large as the window's width
  // leaves room for.
  int title_height() const { return height / 40; }
  int stamp_cell() const {
    // The 16 is a margin of 8 on both sides: (480 - 16) / 32 gives cells of 14. The inner max
    // keeps the upper bound above the lower one, as clamp requires.
    return std::clamp((window_width - 16) / (2 * kStampBits), 4, std::max(8, height / 60));
  }
  std::pair<int, int> stamp_offset() const {
    return {8, std::max(0, (title_height() - stamp_cell()) / 2)};
  }
};

}  // namespace

StampTrack stamp_track(Scene scene, int screen_width, int screen_height) {
  StampTrack track;
  track.fixed = stamp_layout(screen_height);
  track.cell = track.fixed.cell;
  if (scene != Scene::MovingWindow) return track;
  MovingPath path(screen_width, screen_height);
  track.cell = path.stamp_cell();
  const auto [ox, oy] = path.stamp_offset();
  track.at.reserve(kTrackedSteps);
  // Recorded before stepping, so at[0] is the starting place and at[1] the place after one move,
  // just as run moves the window once before it paints number 1.
  for (std::uint32_t n = 0; n < kTrackedSteps; ++n) {
    track.at.emplace_back(path.x + ox, path.y + oy);
    path.step();
  }
  return track;
}

// The connection and all that is drawn through it. After start has opened the display only the
// scene's thread uses it, until ~SceneRunner has joined that thread and the members are destroyed.
struct SceneRunner::X {
  Display* display = nullptr;
  int width = 0, height = 0;
  GC gc = nullptr;
  Window backdrop = 0, moving = 0, terminal = 0, video = 0, stamp = 0;
  Pixmap backdrop_picture = 0, window_picture = 0;
  std::vector<Pixmap> frames;
  int terminal_width = 0, terminal_height = 0, line_height = 0;
  std::optional<MovingPath> path;

  // The display is null if start could not open it. Windows need no call of their own, since
  // closing the connection destroys them.
  ~X() {
    if (display == nullptr) return;
    for (Pixmap frame : frames) XFreePixmap(display, frame);
    if (backdrop_picture != 0) XFreePixmap(display, backdrop_picture);
    if (window_picture != 0) XFreePixmap(display, window_picture);
    if (gc != nullptr) XFreeGC(display, gc);
    XCloseDisplay(display);
  }

  Window window(int x, int y, int w, int h, Pixmap background, Window parent = 0) {
    XSetWindowAttributes attributes{};
    // Unmanaged, so that the window manager neither moves nor decorates it.
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
    attributes.background_pixmap = background;
    // With a background picture the server itself repaints whatever the moving window uncovers;
    // nothing here handles expose events.
    const unsigned long mask = CWOverrideRedirect | (background != 0 ? CWBackPixmap : CWBackPixel);
    const Window made =
        XCreateWindow(display, parent != 0 ? parent : DefaultRootWindow(display), x, y, w, h, 0,
                      CopyFromParent, InputOutput, CopyFromParent, mask, &attributes);
    // Raised above its siblings, so the order of creation is the stacking order and the stamp has
    // to be made last.
    XMapRaised(display, made);
    return made;
  }

  void fill(Drawable on, unsigned long colour, int x, int y, int w, int h) {
    XSetForeground(display, gc, colour);
    XFillRectangle(display, on, gc, x, y, w, h);
  }

  // A desktop: a gradient wallpaper with a few windows of text.
  Pixmap desktop_picture() {
    // A background pixmap must have its window's depth, and the windows copy theirs from the root,
    // so this needs a root 24 bits deep.
    const Pixmap picture = XCreatePixmap(display, DefaultRootWindow(display), width, height, 24);
    constexpr int kBands = 64;
    for (int band = 0; band < kBands; ++band) {
      // The extra row closes rounding gaps: at height 1080 bands 7 and 8 start at 118 and 135, 17
      // rows apart, while 1080 / 64 is 16.
      fill(picture, rgb(30 + band, 60 + band, 110 + band), 0, band * height / kBands, width,
           height / kBands + 1);
    }
    for (int w = 0; w < 3; ++w) {
      const int x = width / 12 + w * width / 4, y = height / 10 + w * height / 8;
      const int ww = width / 3, wh = height / 2;
      fill(picture, rgb(236, 236, 236), x, y, ww, wh);
      fill(picture, rgb(60, 90, 160), x, y, ww, height / 40);
      XSetForeground(display, gc, rgb(20, 20, 20));
      for (int line = 1; line * 16 < wh - height / 40; ++line) {
        const std::string text = terminal_line(static_cast<std::uint32_t>(line * 7 + w), ww / 6);
        XDrawString(display, picture, gc, x + 4, y + height / 40 + line * 16, text.data(),
                    static_cast<int>(text.size()));
      }
    }
    return picture;
  }

  // Smooth colour fields that move from frame to frame, with a little grain.
  Pixmap video_frame(int frame) {
    std::vector<char> data(static_cast<std::size_t>(width) * height * 4);
    // One table per axis, so that sine and cosine run width + height times and not once per pixel.
    std::vector<int> along_x(static_cast<std::size_t>(width)),
        along_y(static_cast<std::size_t>(height));
    const double phase = frame * 0.4;
    for (int x = 0; x < width; ++x) {
      along_x[static_cast<std::size_t>(x)] =
          static_cast<int>(60 * std::sin(x * 6.0 / width + phase));
    }
    for (int y = 0; y < height; ++y) {
      along_y[static_cast<std::size_t>(y)] =
          static_cast<int>(60 * std::cos(y * 5.0 / height - phase));
    }
    for (int y = 0; y < height; ++y) {
      auto* row =
          reinterpret_cast<std::uint8_t*>(data.data()) + static_cast<std::size_t>(y) * width * 4;
      for (int x = 0; x < width; ++x) {
        const int grain = static_cast<int>((static_cast<unsigned>(x * 73856093) ^
                                            static_cast<unsigned>(y * 19349663) ^
                                            static_cast<unsigned>(frame * 83492791)) >>
                                           27);
        const int a = along_x[static_cast<std::size_t>(x)],
                  b = along_y[static_cast<std::size_t>(y)];
        // Blue, green, red, then an unused byte. The waves stay within 60 either way and the grain
        // within 0 to 31, so blue spans 68 to 219 and no channel wraps.
        row[x * 4 + 0] = static_cast<std::uint8_t>(128 + (a - b) / 2 + grain);
        row[x * 4 + 1] = static_cast<std::uint8_t>(120 + b + grain);
        row[x * 4 + 2] = static_cast<std::uint8_t>(110 + a + grain);
        row[x * 4 + 3] = 0;
      }
    }
    const Pixmap picture = XCreatePixmap(display, DefaultRootWindow(display), width, height, 24);
    // The image borrows the vector's memory; XDestroyImage would free it too, hence the null
    // pointer first. Zero bytes per line lets Xlib work out the row length.
    XImage* image = XCreateImage(display, DefaultVisual(display, DefaultScreen(display)), 24,
                                 ZPixmap, 0, data.data(), width, height, 32, 0);
    XPutImage(display, picture, gc, image, 0, 0, 0, 0, width, height);
    image->data = nullptr;  // the vector's
    XDestroyImage(image);
    return picture;
  }

  // Runs once, before the first step: the size and the graphics context set here are used by every
  // drawing method.
  void show(Scene scene) {
    const int screen = DefaultScreen(display);
    width = DisplayWidth(display, screen);
    height = DisplayHeight(display, screen);
    gc = XCreateGC(display, DefaultRootWindow(display), 0, nullptr);
    switch (scene) {
      case Scene::Terminal:
        terminal_width = width * 8 / 10;
        terminal_height = height * 8 / 10;
        line_height = std::max(16, height / 54);
        terminal = window(width / 10, height / 10, terminal_width, terminal_height, 0);
        break;
      case Scene::MovingWindow:
      case Scene::Idle:
        backdrop_picture = desktop_picture();
        backdrop = window(0, 0, width, height, backdrop_picture);
        if (scene == Scene::Idle) break;
        path.emplace(width, height);
        {
          const int w = path->window_width, h = path->window_height;
          window_picture = XCreatePixmap(display, DefaultRootWindow(display), w, h, 24);
          fill(window_picture, rgb(250, 250, 245), 0, 0, w, h);
          fill(window_picture, rgb(170, 40, 40), 0, 0, w, path->title_height());
          for (int block = 0; block < 12; ++block) {
            fill(window_picture, rgb(20 * block, 200 - 10 * block, 90), (block % 4) * w / 4 + 8,
                 path->title_height() + 8 + (block / 4) * h / 4, w / 4 - 16, h / 4 - 16);
          }
          moving = window(path->x, path->y, w, h, window_picture);
          const auto [ox, oy] = path->stamp_offset();
          const int cell = path->stamp_cell();
          // A child of the moving window, placed relative to it, so one XMoveWindow carries both.
          // The return then skips the corner stamp, which Idle still gets by its break.
          stamp = window(ox, oy, 2 * kStampBits * cell, cell, 0, moving);
        }
        return;
      case Scene::FullScreen:
        // Rendered ahead, so that a step costs only one copy inside the server.
        for (int frame = 0; frame < kVideoFrames; ++frame) frames.push_back(video_frame(frame));
        video = window(0, 0, width, height, 0);
        break;
    }
    const StampLayout at = stamp_layout(height);
    stamp = window(at.x, at.y, 2 * kStampBits * at.cell, at.cell, 0);
  }

  void step(Scene scene, std::uint32_t n) {
    switch (scene) {
      case Scene::Terminal: {
        // Scroll up by one line, then clear the strip left at the bottom for the new text.
        XCopyArea(display, terminal, terminal, gc, 0, line_height, terminal_width,
                  terminal_height - line_height, 0, 0);
        fill(terminal, rgb(0, 0, 0), 0, terminal_height - line_height, terminal_width, line_height);
        XSetForeground(display, gc, rgb(200, 230, 200));
        const std::string text = terminal_line(n, terminal_width / 6);
        XDrawString(display, terminal, gc, 4, terminal_height - line_height / 4, text.data(),
                    static_cast<int>(text.size()));
        break;
      }
      case Scene::MovingWindow:
        path->step();
        XMoveWindow(display, moving, path->x, path->y);
        break;
      case Scene::FullScreen:
        XCopyArea(display, frames[n % frames.size()], video, gc, 0, 0, width, height, 0, 0);
        break;
      case Scene::Idle:
        break;
    }
  }

  // Highest bit first, then the same bits inverted, so 16 cells are white whatever the number. For
  // 5, cells 13 and 15 are white in the first half, and 29 and 31 black in the second. Only the
  // low 16 bits show: 65537 looks like 1.
  void stamp_number(std::uint32_t n) {
    const int cell = path ? path->stamp_cell() : stamp_layout(height).cell;
    for (int bit = 0; bit < 2 * kStampBits; ++bit) {
      const bool value_bit = bit < kStampBits;
      const int shift = kStampBits - 1 - (value_bit ? bit : bit - kStampBits);
      const bool on = (((n >> shift) & 1u) != 0) == value_bit;
      fill(stamp, on ? rgb(255, 255, 255) : rgb(0, 0, 0), bit * cell, 0, cell, cell);
    }
  }
};

std::expected<std::unique_ptr<SceneRunner>, std::string> SceneRunner::start(
    const std::string& display, Scene scene) {
  std::unique_ptr<SceneRunner> runner(new SceneRunner());
  runner->scene_ = scene;
  runner->x_ = std::make_unique<X>();
  runner->x_->display = XOpenDisplay(display.c_str());
  if (runner->x_->display == nullptr) return std::unexpected("cannot open display " + display);
  // Sized before the thread starts, as run writes into it without checking; 0 marks a number not
  // shown yet.
  runner->shown_at_.assign(std::size_t{1} << kStampBits, 0);
  runner->thread_ = std::thread([raw = runner.get()] { raw->run(); });
  return runner;
}

SceneRunner::~SceneRunner() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::optional<std::int64_t> SceneRunner::shown_at(std::uint32_t number) const {
  std::lock_guard lock(mutex_);
  // Numbers wrap as on the stamp: after 65536 steps, about 18 minutes, a slot holds the later
  // time.
  const std::int64_t at = shown_at_[number & ((1u << kStampBits) - 1)];
  if (at == 0) return std::nullopt;
  return at;
}

void SceneRunner::run() {
  X& x = *x_;
  x.show(scene_);
  // Deadlines advance from a fixed start, so delays do not add up; after a slow step the next ones
  // run without sleeping until they have caught up.
  auto next = std::chrono::steady_clock::now();
  for (std::uint32_t n = 1; !stop_; ++n) {
    // Idle paints number 1 and then only waits for the stop flag.
    if (scene_ != Scene::Idle || n == 1) {
      x.step(scene_, n);
      x.stamp_number(n);
      // Wait until the server has carried out the drawing; otherwise the time noted would be that
      // of queueing it. The lock comes afterwards, so shown_at never waits for the server.
      XSync(x.display, False);
      std::lock_guard lock(mutex_);
      shown_at_[n & ((1u << kStampBits) - 1)] = now_ms();
      steps_ = n;
    }
    next += kStep;
    std::this_thread::sleep_until(next);
  }
}

}  // namespace pellox::bench
