/*
 * Turns the server's RandR monitor list into platform monitors, or the root window's size into a
 * single one when RandR cannot list them. X errors can arrive after the call that caused them, so
 * the reader clears the display's error, sends its requests and syncs before it hands out a
 * result. Names are looked up monitor by monitor, first in the EDID of the outputs and then in the
 * monitor's own atom.
 */
#include "platform/linux/x11_monitors.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <memory>

#include "platform/linux/x11_edid.h"

namespace pellox {
namespace {

// The function to call is part of the type, so the deleter holds no state and a unique_ptr using
// it cannot be paired with the wrong one.
template <typename T, auto Free>
struct XDeleter {
  void operator()(T* pointer) const { Free(pointer); }
};
using MonitorList = std::unique_ptr<XRRMonitorInfo, XDeleter<XRRMonitorInfo, XRRFreeMonitors>>;

void free_x(void* pointer) { XFree(pointer); }
using XString = std::unique_ptr<char, XDeleter<void, free_x>>;

bool query_randr_monitors(Display* display) {
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  int opcode = 0;
  // Asked of the core protocol first: libXrandr keeps a record per display
  // that it never frees when the server lacks the extension.
  if (!XQueryExtension(display, "RANDR", &opcode, &event_base, &error_base)) return false;
  if (!XRRQueryExtension(display, &event_base, &error_base)) return false;
  if (!XRRQueryVersion(display, &major, &minor)) return false;
  // Monitor lists came with RandR 1.5, so 1.4 fails here while 1.5 and 2.0 pass.
  return major > 1 || (major == 1 && minor >= 5);
}

std::optional<std::string> output_edid_name(Display* display, RROutput output) {
  // True only looks the atom up. None means that nobody on this server has interned the name, so
  // no output can carry the property.
  const Atom edid_atom = XInternAtom(display, RR_PROPERTY_RANDR_EDID, True);
  if (edid_atom == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  // The length is in 32-bit units: 256 asks for at most 1024 bytes, room for eight EDID blocks of
  // 128 bytes.
  const int status =
      XRRGetOutputProperty(display, output, edid_atom, 0, 256, False, False, AnyPropertyType, &type,
                           &format, &count, &remaining, &data);
  // Takes ownership before the checks, so the early return frees the buffer too.
  const std::unique_ptr<unsigned char, XDeleter<void, free_x>> owned(data);
  // Format 8 makes count a number of bytes, as the span needs. A missing property also gives
  // Success, but with format 0, and stops here.
  if (status != Success || data == nullptr || format != 8) return std::nullopt;
  return edid_monitor_name(std::span<const std::uint8_t>(data, count));
}

std::optional<std::string> monitor_name(Display* display, const XRRMonitorInfo& info) {
  // A monitor can cover several outputs; the first whose EDID yields a name decides. If none does,
  // the text of the monitor's atom is used.
  for (int i = 0; i < info.noutput; ++i) {
    if (auto name = output_edid_name(display, info.outputs[i])) return name;
  }
  const XString name(XGetAtomName(display, info.name));
  if (!name) return std::nullopt;
  return std::string(name.get());
}

std::expected<std::vector<PlatformMonitor>, std::string> root_monitor(X11Display& display) {
  Window root_return = None;
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned border = 0;
  unsigned depth = 0;
  if (!XGetGeometry(display.get(), display.root(), &root_return, &x, &y, &width, &height, &border,
                    &depth)) {
    return std::unexpected("reading the root window size failed");
  }
  // The root window is the origin of desktop coordinates, so its position is 0, 0. Its window id
  // serves as the handle, as there is no monitor atom to use.
  return std::vector<PlatformMonitor>{{.handle = display.root(),
                                       .name = std::nullopt,
                                       .x = 0,
                                       .y = 0,
                                       .width = width,
                                       .height = height,
                                       .is_primary = true}};
}

}  // namespace

bool has_randr_monitors(X11Display& display) {
  // The order matters: on a lost connection the answer is false without sending a request.
  return display.alive() && query_randr_monitors(display.get());
}

std::expected<std::vector<PlatformMonitor>, std::string> read_x11_monitors(X11Display& display,
                                                                           bool randr_monitors,
                                                                           MonitorNames names) {
  if (auto alive = display.check_alive(); !alive) return std::unexpected(alive.error());
  Display* x = display.get();
  // Drops an error left by earlier calls, which the sync below would otherwise report as a failure
  // of this read.
  display.clear_error();
  if (!randr_monitors) {
    auto monitors = root_monitor(display);
    // Checked before the result is returned, so a sync error takes the place of root_monitor's
    // more general message.
    if (auto synced = display.sync("reading the screen"); !synced) {
      return std::unexpected(synced.error());
    }
    return monitors;
  }
  int count = 0;
  // True limits the list to active monitors. It is one allocation, released as a whole when list
  // goes out of scope.
  const MonitorList list(XRRGetMonitors(x, display.root(), True, &count));
  if (auto synced = display.sync("listing monitors"); !synced) {
    return std::unexpected(synced.error());
  }
  if (!list) return std::unexpected("listing monitors failed");
  std::vector<PlatformMonitor> monitors;
  // Must stay behind the null check: a negative count from a failed call would become a huge size
  // in this cast.
  monitors.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& info = list.get()[i];
    monitors.push_back({.handle = info.name,
                        .name = names == MonitorNames::Read ? monitor_name(x, info) : std::nullopt,
                        .x = info.x,
                        .y = info.y,
                        .width = static_cast<std::uint32_t>(info.width),
                        .height = static_cast<std::uint32_t>(info.height),
                        .is_primary = info.primary != 0});
  }
  // Without names, nothing has been sent since the sync above, so no late error can be waiting.
  if (names == MonitorNames::Skip) return monitors;
  // Names are read with requests of their own; a failure there only loses
  // the name, caught here so it is not blamed on a later call.
  display.clear_error();
  // Waits until the server has handled the name requests, so that their errors arrive before the
  // second clear.
  XSync(x, False);
  display.clear_error();
  // Losing one name is tolerated, but losing the connection fails the whole read.
  if (auto alive = display.check_alive(); !alive) return std::unexpected(alive.error());
  return monitors;
}

}  // namespace pellox
