// The window "main" and its web view: the page on the app's own scheme,
// navigation kept on it, links for a new window handed to the desktop, file
// drops turned into paths, and localStorage in the app's data folder.
//
// Main thread only. Built once the single-instance guard is held; never
// destroyed before the event loop ends.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/app_context.h"

namespace pellox {

struct MainWindowOptions {
  bool automation = false;   // WebDriver may drive the view
  bool development = false;  // page from the development server, devtools on
  bool gpu_disabled = false;
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
};

struct MainWindowHandlers {
  std::function<void()> close_requested;
  std::function<void(std::vector<std::string> paths)> files_dropped;
};

// Whether `uri` may be shown in the view: the page's own origin (or the
// development server's in a development build).
bool is_page_address(std::string_view uri, bool development);

// Whether a link for a new window may go to the desktop's handler.
bool opens_outside(std::string_view uri);

// The local paths of `file:` URIs; other URIs are left out.
std::vector<std::string> dropped_paths(const std::vector<std::string>& uris);

class MainWindow {
 public:
  MainWindow(const AppContext& context, MainWindowOptions options, MainWindowHandlers handlers);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;
  ~MainWindow();

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  WebKitUserContentManager* content_manager() const { return content_; }
  WebKitWebContext* web_context() const { return web_context_; }

  void load_page();
  // Show, restore from minimised, focus; at `timestamp` (X server time) so
  // the window manager lets the focus move.
  void reveal(std::uint32_t timestamp);
  void hide();
  void minimise();
  bool visible() const;
  // The X server's current time, for reveal().
  std::uint32_t server_time() const;

 private:
  // The steps of construction, in order.
  void create_web_context();
  void create_view();
  void take_file_drops();
  void create_window();

  static void serve_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer self);
  static gboolean delete_event(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self);
  static gboolean drag_motion(GtkWidget* widget, GdkDragContext* drag, gint x, gint y, guint time,
                              gpointer self);
  static gboolean drag_drop(GtkWidget* widget, GdkDragContext* drag, gint x, gint y, guint time,
                            gpointer self);
  static void drag_leave(GtkWidget* widget, GdkDragContext* drag, guint time, gpointer self);
  static void drag_data_received(GtkWidget* widget, GdkDragContext* drag, gint x, gint y,
                                 GtkSelectionData* data, guint info, guint time, gpointer self);
  bool is_file_drag(GdkDragContext* drag) const;

  const AppContext& context_;
  MainWindowOptions options_;
  MainWindowHandlers handlers_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;
  GtkTargetList* file_targets_ = nullptr;
};

}  // namespace pellox
