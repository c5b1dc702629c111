#include "app/shell/tray.h"

#include <memory>

#include "app/shell/main_thread.h"
#include "app/shell/viewers_title.h"

namespace pellox {

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(
    const std::filesystem::path& icon, std::function<void(std::string_view)> on_entry) {
  std::unique_ptr<Tray> tray(new Tray());
  tray->on_entry_ = std::move(on_entry);

  tray->menu_ = gtk_menu_new();
  if (tray->menu_ == nullptr) return std::unexpected(std::string("the tray menu was not created"));
  g_object_ref_sink(tray->menu_);
  for (const TrayEntry& entry : kTrayEntries) {
    GtkWidget* item = gtk_menu_item_new_with_label(std::string(entry.label).c_str());
    if (item == nullptr) {
      return std::unexpected("the tray entry " + std::string(entry.id) + " was not created");
    }
    g_object_set_data(G_OBJECT(item), "pellox-entry", const_cast<char*>(entry.id.data()));
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                       auto* self = static_cast<Tray*>(data);
                       const auto* id = static_cast<const char*>(
                           g_object_get_data(G_OBJECT(item), "pellox-entry"));
                       guarded("tray menu", [&] { self->on_entry_(id); });
                     }),
                     tray.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), item);
  }
  gtk_widget_show_all(tray->menu_);

  // The middle click activates the secondary target, which the indicator
  // only takes from the visible entries of the menu: the first, which shows.
  GList* entries = gtk_container_get_children(GTK_CONTAINER(tray->menu_));
  GtkWidget* show = GTK_WIDGET(entries->data);
  g_list_free(entries);

  const std::string id(kTrayId);
  tray->indicator_ = app_indicator_new(id.c_str(), icon.empty() ? "" : icon.c_str(),
                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (tray->indicator_ == nullptr) {
    return std::unexpected(std::string("the tray icon was not created"));
  }
  g_signal_connect(tray->indicator_, "connection-changed",
                   G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer data) {
                     static_cast<Tray*>(data)->connected_ = connected;
                   }),
                   tray.get());
  app_indicator_set_menu(tray->indicator_, GTK_MENU(tray->menu_));
  // Indicators have no tooltip; hosts show the title in its place.
  app_indicator_set_title(tray->indicator_, std::string(kTrayTooltip).c_str());
  app_indicator_set_secondary_activate_target(tray->indicator_, show);
  app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

bool Tray::host_present() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (answer == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(answer, "(b)", &owned);
  g_variant_unref(answer);
  return owned != FALSE;
}

void Tray::show_viewers(long long viewers) {
  app_indicator_set_title(indicator_, viewers_title(kTrayTooltip, viewers).c_str());
}

Tray::~Tray() {
  // The last call on the menu (the click on "Quit Pellox" that ends the
  // program) has its answer queued on the session bus: it goes out before the
  // program does, or the caller hears that nobody replied. Whoever clicked,
  // a tray host or not.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  if (indicator_ != nullptr) g_object_unref(indicator_);
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

}  // namespace pellox
