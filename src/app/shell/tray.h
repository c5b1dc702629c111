// The tray icon "pellox-tray" and its menu: "Show Pellox", "Hide to tray",
// "Quit Pellox". The indicator has no left-click event; a middle click (its
// secondary activation) picks the first entry and so shows the window.
//
// Main thread only. connected() says whether a tray host shows the icon: the
// indicator registered with a StatusNotifier watcher on the session bus.
// Without one the icon cannot be seen, so the window must not be hidden away.
#pragma once

#include <libayatana-appindicator/app-indicator.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace pellox {

inline constexpr std::string_view kTrayId = "pellox-tray";
inline constexpr std::string_view kTrayTooltip = "Pellox \u2014 remote desktop";

struct TrayEntry {
  std::string_view id;
  std::string_view label;
};
inline constexpr TrayEntry kTrayEntries[] = {
    {"show", "Show Pellox"}, {"hide", "Hide to tray"}, {"quit", "Quit Pellox"}};

class Tray {
 public:
  // `icon` is a PNG file for the indicator (it takes no pixels); empty for
  // none. `on_entry` gets the id of the picked entry.
  static std::expected<std::unique_ptr<Tray>, std::string> create(
      const std::filesystem::path& icon, std::function<void(std::string_view)> on_entry);

  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  ~Tray();

  bool connected() const { return connected_; }
  // Whether a tray host (a StatusNotifier watcher) is on the session bus now;
  // asked once at start, before the indicator's own registration is known.
  static bool host_present();
  // The title (what hosts show as the tooltip) names the connected viewers.
  void show_viewers(long long viewers);

 private:
  Tray() = default;

  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  bool connected_ = false;
  std::function<void(std::string_view)> on_entry_;
};

}  // namespace pellox
