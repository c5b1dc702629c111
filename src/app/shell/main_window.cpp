/*
 * Builds one GTK window around a WebKit view and routes the toolkit's callbacks back into the
 * object. The construction steps run in a fixed order, because later ones use the objects made by
 * earlier ones. The static callbacks receive the MainWindow as their data pointer: page requests
 * are answered from the context's page files, navigation is filtered by address, and drops and
 * close requests leave through handlers_. The scheme, policy, close and drop-data callbacks run
 * their bodies in guarded, since an exception must not unwind through C frames.
 */
#include "app/shell/main_window.h"

#include <gdk/gdkx.h>

#include <memory>

#include "app/shell/main_thread.h"
#include "config/app_config.h"
#include "config/page_permissions.h"
#include "engine/core/logger.h"

namespace pellox {
namespace {

constexpr const char* kUriList = "text/uri-list";

// The stream borrows the bytes, so `png` must stay valid during the call; decoding ends before it
// returns. Gives null when the data cannot be decoded, otherwise a reference the caller must drop.
GdkPixbuf* pixbuf_from_png(std::span<const unsigned char> png) {
  GInputStream* stream = g_memory_input_stream_new_from_data(png.data(), png.size(), nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  return pixbuf;
}

void finish_with(WebKitURISchemeRequest* request, int status, std::string_view reason,
                 std::string mime_type, std::string bytes) {
  // One length serves both the stream and the response. For an empty body g_memdup2 gives null,
  // which is fine with length 0.
  const auto size = static_cast<gint64>(bytes.size());
  // The stream owns its copy of the bytes and frees them with g_free.
  gpointer copy = g_memdup2(bytes.data(), bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_data(copy, size, g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status),
                                        std::string(reason).c_str());
  webkit_uri_scheme_response_set_content_type(response, mime_type.c_str());
  // The page's own fetches read the type from the headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime_type.c_str());
  // The response takes over the headers, so they are not released here. The response and the
  // stream are still ours and are released after the request has taken what it needs.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

// A prefix match alone is not enough. With an origin ending in port 80, an address on port 8080
// also starts with it, but the next character is '8' rather than '/', so it is refused. The bare
// origin passes too.
bool is_page_address(std::string_view uri, bool development) {
  const std::string_view origin = development ? config::kDevServerOrigin : config::kPageOrigin;
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

bool opens_outside(std::string_view uri) { return config::url_in_open_scope(uri); }

std::vector<std::string> dropped_paths(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const std::string& uri : uris) {
    // Null for an address that is not a local file or is malformed. A drop of two files and one
    // web link therefore gives two paths, in the order of the drop.
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (path != nullptr) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  return paths;
}

// Leaves the window hidden and the view empty; load_page and reveal are separate calls. The
// context is kept by reference and must outlive this object.
MainWindow::MainWindow(const AppContext& context, MainWindowOptions options,
                       MainWindowHandlers handlers)
    : context_(context), options_(std::move(options)), handlers_(std::move(handlers)) {
  create_web_context();
  create_view();
  take_file_drops();
  create_window();
}

void MainWindow::create_web_context() {
  // Explicit folders: WebKit's defaults follow the program name, not the
  // app's data folder.
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", options_.data_dir.c_str(),
                                      "base-cache-directory", options_.cache_dir.c_str(), nullptr);
  // The data manager can only be set while the context is being constructed. The context holds its
  // own reference, so ours is dropped right after.
  web_context_ = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  g_object_unref(data);

  const std::string scheme(config::kPageScheme);
  // Registered before the view exists, so the first load already finds its handler. `this` is
  // passed without a destroy function: the context does not own the window object.
  webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), serve_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // Treated as secure, the scheme does not count as insecure content; CORS-enabled, it can be the
  // target of cross-origin requests that pass the CORS checks.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (options_.automation) webkit_web_context_set_automation_allowed(web_context_, TRUE);
}

void MainWindow::create_view() {
  content_ = webkit_user_content_manager_new();
  // The context, the content manager and the automation flag are construct-only properties, so
  // they go in here and cannot be changed later.
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                   content_, "is-controlled-by-automation", options_.automation, nullptr));
  // A new widget starts with a floating reference. Sinking it makes the reference ours, so view_
  // stays valid after the window lets go of it, until the destructor releases it.
  g_object_ref_sink(view_);

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, options_.development);
  webkit_settings_set_zoom_text_only(settings, FALSE);
  // Under automation the page's console goes to standard output, where a test
  // reads what the page reported.
  if (options_.automation)
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  if (options_.gpu_disabled) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (!options_.development) {
    // No context menu (it would offer reload, inspect, back) and no zoom.
    g_signal_connect(view_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    g_signal_connect(view_, "notify::zoom-level",
                     G_CALLBACK(+[](GObject* view, GParamSpec*, gpointer) {
                       // Setting the level raises this same notification again; the comparison
                       // ends the loop. A zoom to 1.2 is set back to 1.0, and the second call
                       // finds 1.0 and does nothing.
                       if (webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view)) != 1.0) {
                         webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), 1.0);
                       }
                     }),
                     nullptr);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(script_dialog), this);
}

void MainWindow::take_file_drops() {
  // Files dropped on the view: WebKit would navigate to the file itself and
  // give the page no paths, so file drags stop here.
  static const GtkTargetEntry kFileTarget = {const_cast<gchar*>(kUriList), 0, 0};
  file_targets_ = gtk_target_list_new(&kFileTarget, 1);
  // Each of these handlers stops its signal for a file drag, so handlers that would run later do
  // not see it. Other drags, such as selected text, pass through untouched.
  g_signal_connect(view_, "drag-motion", G_CALLBACK(drag_motion), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(drag_drop), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(drag_leave), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(drag_data_received), this);
}

void MainWindow::create_window() {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // GTK owns a toplevel's first reference and drops it on destroy. This second one keeps window_
  // valid until the destructor has finished with it.
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, std::string(config::kMainWindowTitle).c_str());
  gtk_window_set_default_size(window_, config::kMainWindowWidth, config::kMainWindowHeight);
  gtk_window_set_resizable(window_, TRUE);
  // Icons are optional: if the first cannot be decoded, the large one is not tried and the window
  // goes without.
  if (GdkPixbuf* icon = pixbuf_from_png(context_.window_icon_png)) {
    GList* icons = g_list_append(nullptr, icon);
    if (GdkPixbuf* large = pixbuf_from_png(context_.large_icon_png)) {
      icons = g_list_append(icons, large);
    }
    gtk_window_set_icon_list(window_, icons);
    // The window has taken its own references to the images, so the list and ours are freed
    // together.
    g_list_free_full(icons, g_object_unref);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(delete_event), this);
  // Only the view is shown here. The window itself stays hidden until reveal.
  gtk_widget_show(GTK_WIDGET(view_));
}

// The window is destroyed while our references still hold, which takes the view out of it. The
// releases that follow match the references taken in the construction steps.
MainWindow::~MainWindow() {
  gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(window_);
  g_object_unref(view_);
  g_object_unref(content_);
  g_object_unref(web_context_);
  gtk_target_list_unref(file_targets_);
}

// This load goes through decide_policy like other navigation, so the start address must pass
// is_page_address for the same mode or it would be ignored.
void MainWindow::load_page() {
  const std::string_view start =
      options_.development ? config::kDevServerStartUrl : config::kPageStartUrl;
  webkit_web_view_load_uri(view_, std::string(start).c_str());
}

// The window may be hidden, minimised or both, so both states are undone before it is presented.
void MainWindow::reveal(std::uint32_t timestamp) {
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_deiconify(window_);
  gtk_window_present_with_time(window_, timestamp);
}

// The view and its page stay alive behind a hidden window, ready for the next reveal.
void MainWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

void MainWindow::minimise() { gtk_window_iconify(window_); }

// A minimised window still counts as visible, because minimising does not change GTK's visible
// flag.
bool MainWindow::visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

// The GDK window is null until the widget is first realised, and it is not an X11 window on
// Wayland. Both cases fall back to GDK_CURRENT_TIME, which carries no real timestamp.
std::uint32_t MainWindow::server_time() const {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(window_));
  if (window != nullptr && GDK_IS_X11_WINDOW(window)) return gdk_x11_get_server_time(window);
  return GDK_CURRENT_TIME;
}

void MainWindow::serve_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  guarded("the page's scheme", [&] {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<ServedFile> file;
    // Compared with the page's own origin even in a development build, since this handler is
    // registered for the app's scheme and not for the development server.
    if (is_page_address(uri, false) && path != nullptr)
      file = self->context_.page_files.serve(path);
    // A foreign origin, a null path and an unknown file all end here. A request has to be finished
    // on each path, or the page would wait for it without end.
    if (!file) {
      finish_with(request, 404, "Not Found", "text/plain", "Not Found");
      return;
    }
    finish_with(request, 200, "OK", std::move(file->mime_type), std::move(file->bytes));
  });
}

// TRUE means the decision was made here, FALSE leaves it to WebKit's default. Ctrl and a left
// click on a link in the open scope launches the desktop's handler; a plain click on the same link
// is ignored unless it is a page address.
gboolean MainWindow::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  return guarded("navigation policy", [&]() -> gboolean {
    // Other decisions, such as those about a response, carry no navigation action to read.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri =
        webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    // The button is 0 when no mouse click caused the navigation, so a script opening a window by
    // itself never reaches the desktop's handler. Alt or Meta held down rules it out as well.
    const bool left_click = webkit_navigation_action_get_mouse_button(action) == 1 &&
                            (modifiers & (GDK_MOD1_MASK | GDK_META_MASK)) == 0;
    // Ctrl or Shift asks for a new window even when WebKit reports an ordinary navigation.
    const bool wants_new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                                  (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
    if (left_click && wants_new_window && opens_outside(uri)) {
      GError* error = nullptr;
      if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        ConsoleLogger{}.error("[Pellox] cannot open " + uri + ": " + error->message);
        g_error_free(error);
      }
      // Ignored whether or not the launch worked: a failure is only logged, and the view stays
      // where it is.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // No second view is created, so requests for a new window stop here, even for page addresses.
    // Ordinary navigation goes on only within the page's origin.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
        !is_page_address(uri, self->options_.development)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  });
}

gboolean MainWindow::delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  guarded("window close", [&] {
    // Hiding is left to the handler; with none set, the close button does nothing.
    if (self->handlers_.close_requested) self->handlers_.close_requested();
  });
  return TRUE;  // the window stays; it is only hidden
}

// The page's alert, confirm and prompt as the program's own dialogs, titled
// with its name rather than the engine's "JavaScript - <address>". The page
// waits for the answer; the main loop goes on meanwhile.
gboolean MainWindow::script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // The question before leaving a page is left to WebKit's own dialog.
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
  const bool asks = type != WEBKIT_SCRIPT_DIALOG_ALERT;
  // The page's text goes in through "%s", so a percent sign in it is not read as a format.
  GtkWidget* box = gtk_message_dialog_new(
      self->window_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      asks ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, asks ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK,
      "%s", webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), std::string(config::kDialogTitle).c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  GtkWidget* entry = nullptr;
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(dialog));
    // Enter in the field triggers the default response set above, so it answers OK.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_pack_end(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(box))), entry, FALSE, FALSE, 0);
    gtk_widget_show(entry);
  }
  // The answer comes after this callback has returned, so the dialog needs a reference of its own.
  // The response handler closes it and drops that reference.
  webkit_script_dialog_ref(dialog);
  g_object_set_data(G_OBJECT(box), "pellox-entry", entry);
  // Closing the box with Escape or from its title bar also arrives here, with a response other
  // than OK, and so counts as cancelled.
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* box, gint response, gpointer data) {
                     auto* dialog = static_cast<WebKitScriptDialog*>(data);
                     const bool ok = response == GTK_RESPONSE_OK;
                     switch (webkit_script_dialog_get_dialog_type(dialog)) {
                       case WEBKIT_SCRIPT_DIALOG_CONFIRM:
                         webkit_script_dialog_confirm_set_confirmed(dialog, ok);
                         break;
                       case WEBKIT_SCRIPT_DIALOG_PROMPT:
                         // No text set answers null, as a cancelled prompt does.
                         if (ok) {
                           auto* entry = static_cast<GtkEntry*>(
                               g_object_get_data(G_OBJECT(box), "pellox-entry"));
                           webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(entry));
                         }
                         break;
                       default:
                         break;
                     }
                     // Closing lets the page continue, so the answer must be set by now. The box
                     // goes last because the prompt's text is read from its entry.
                     webkit_script_dialog_close(dialog);
                     webkit_script_dialog_unref(dialog);
                     gtk_widget_destroy(GTK_WIDGET(box));
                   }),
                   dialog);
  gtk_widget_show(box);
  return TRUE;
}

// Interned atoms are unique for a name, so comparing them is enough. The four drag callbacks all
// ask here and so agree on which drags are theirs.
bool MainWindow::is_file_drag(GdkDragContext* drag) const {
  for (GList* target = gdk_drag_context_list_targets(drag); target; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == gdk_atom_intern_static_string(kUriList)) return true;
  }
  return false;
}

gboolean MainWindow::drag_motion(GtkWidget* widget, GdkDragContext* drag, gint, gint, guint time,
                                 gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (!self->is_file_drag(drag)) return FALSE;
  // Tells the source that a copy would be accepted here; returning TRUE marks the position as a
  // drop zone.
  gdk_drag_status(drag, GDK_ACTION_COPY, time);
  g_signal_stop_emission_by_name(widget, "drag-motion");
  return TRUE;
}

gboolean MainWindow::drag_drop(GtkWidget* widget, GdkDragContext* drag, gint, gint, guint time,
                               gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (!self->is_file_drag(drag)) return FALSE;
  // Only asks for the data, which arrives later in drag_data_received. Returning TRUE accepts the
  // drop, and that callback then has to finish the drag.
  gtk_drag_get_data(widget, drag, gdk_atom_intern_static_string(kUriList), time);
  g_signal_stop_emission_by_name(widget, "drag-drop");
  return TRUE;
}

void MainWindow::drag_leave(GtkWidget* widget, GdkDragContext* drag, guint, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (self->is_file_drag(drag)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

void MainWindow::drag_data_received(GtkWidget* widget, GdkDragContext* drag, gint, gint,
                                    GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (!self->is_file_drag(drag)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  guarded("file drop", [&] {
    std::vector<std::string> uris;
    // Null when the selection holds no addresses; the list then stays empty and the drop ends as
    // failed.
    if (gchar** list = gtk_selection_data_get_uris(selection)) {
      for (gchar** uri = list; *uri != nullptr; ++uri) uris.emplace_back(*uri);
      g_strfreev(list);
    }
    std::vector<std::string> paths = dropped_paths(uris);
    // Finished before the handler runs, so the source does not wait for it. A drop with only a web
    // link gives no paths: it is reported as failed and the handler is not called. FALSE keeps the
    // source from deleting its files.
    gtk_drag_finish(drag, !paths.empty(), FALSE, time);
    if (!paths.empty() && self->handlers_.files_dropped) {
      self->handlers_.files_dropped(std::move(paths));
    }
  });
}

}  // namespace pellox
