/*
 * Lists monitors over an X connection that each enumerator owns. The factory opens the connection,
 * the constructor asks once whether RandR can list monitors, and each enumeration hands that
 * stored answer to the shared reader.
 */
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_monitors.h"
#include "platform/monitor_enumerator.h"

namespace pellox {
namespace {

class X11MonitorEnumerator final : public MonitorEnumerator {
 public:
  explicit X11MonitorEnumerator(std::unique_ptr<X11Display> display)
      : display_(std::move(display)), randr_monitors_(has_randr_monitors(*display_)) {}

  std::expected<std::vector<PlatformMonitor>, std::string> enumerate() override {
    return read_x11_monitors(*display_, randr_monitors_);
  }

 private:
  // Declared before randr_monitors_ because members are initialized in this order, and the RandR
  // query dereferences this pointer.
  std::unique_ptr<X11Display> display_;
  const bool randr_monitors_;
};

}  // namespace

std::expected<std::unique_ptr<MonitorEnumerator>, std::string> make_monitor_enumerator() {
  auto display = X11Display::open();
  if (!display) return std::unexpected(display.error());
  return std::make_unique<X11MonitorEnumerator>(std::move(*display));
}

}  // namespace pellox
