/*
 * Answers where the pointer is with one query to the X server per call, on a connection that the
 * source owns. make_pointer_source opens that connection and passes it on to
 * make_x11_pointer_source, which also accepts one opened elsewhere.
 */
#include <X11/Xlib.h>

#include "platform/linux/x11_pointer_source.h"

namespace pellox {
namespace {

class X11PointerSource final : public PointerSource {
 public:
  explicit X11PointerSource(std::unique_ptr<X11Display> display) : display_(std::move(display)) {}

  std::expected<PointerPosition, std::string> position() override {
    if (auto alive = display_->check_alive(); !alive) return std::unexpected(alive.error());
    Window root = None;
    Window child = None;
    int root_x = 0;
    int root_y = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned mask = 0;
    const Bool same_screen = XQueryPointer(display_->get(), display_->root(), &root, &child,
                                           &root_x, &root_y, &window_x, &window_y, &mask);
    // The connection can drop during the query, and then neither same_screen nor the coordinates
    // mean anything. Testing this first keeps a lost server from being reported as a pointer on
    // another screen.
    if (auto alive = display_->check_alive(); !alive) return std::unexpected(alive.error());
    if (!same_screen) return std::unexpected("the pointer is on another screen");
    return PointerPosition{root_x, root_y};
  }

 private:
  std::unique_ptr<X11Display> display_;
};

}  // namespace

std::expected<std::unique_ptr<PointerSource>, std::string> make_pointer_source() {
  auto display = X11Display::open();
  if (!display) return std::unexpected(display.error());
  return make_x11_pointer_source(std::move(*display));
}

std::unique_ptr<PointerSource> make_x11_pointer_source(std::unique_ptr<X11Display> display) {
  return std::make_unique<X11PointerSource>(std::move(display));
}

}  // namespace pellox
