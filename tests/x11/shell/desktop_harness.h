#pragma once

// What the desktop program's tests drive it with: child processes, a private
// session bus and window manager on the test's Xvfb, a WebDriver client over
// loopback HTTP, the X view of the window, and the tray menu over D-Bus.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

// GIO's own declaration, so that this header need not include GIO.
typedef struct _GDBusInterfaceVTable GDBusInterfaceVTable;

namespace pellox::test {

using Json = nlohmann::json;

// How a child starts when it is not simply this process's copy: a command
// put before its own (such as `ip netns exec NAME`), and variables set over
// this process's environment.
struct Launch {
  std::vector<std::string> prefix;
  std::vector<std::pair<std::string, std::string>> env;
  // The value `env` gives `name`, else this process's, else empty.
  std::string variable(const std::string& name) const;
};

class ChildProcess {
 public:
  // Starts `argv` with this process's environment; standard output and error
  // go to `log` (appended) when given.
  static std::expected<std::unique_ptr<ChildProcess>, std::string> start(
      const std::vector<std::string>& argv, const std::filesystem::path& log = {},
      const Launch& launch = {});
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // The exit code once it ended within `timeout`; none while it runs (a
  // signal death reads as 128 + signal).
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
  void kill();

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A private session bus; sets DBUS_SESSION_BUS_ADDRESS.
std::expected<std::unique_ptr<ChildProcess>, std::string> start_session_bus();
// A private session bus listening on the socket file `path` (its address is
// "unix:path={path}"), started as `launch` says; changes no variable here.
std::expected<std::unique_ptr<ChildProcess>, std::string> start_session_bus_at(
    const std::filesystem::path& path, const Launch& launch);
// Openbox on $DISPLAY (or the DISPLAY that `launch` sets), once it manages
// the screen.
std::expected<std::unique_ptr<ChildProcess>, std::string> start_window_manager(
    const Launch& launch = {});

class WebDriver {
 public:
  static std::expected<std::unique_ptr<WebDriver>, std::string> start(
      const std::filesystem::path& log);
  // The driver started as `launch` says; with `net_namespace` (a file such as
  // /run/netns/NAME) its port is on that namespace's loopback, and this
  // client makes its connections there; the calling thread must be in that
  // namespace, where the driver's port is chosen.
  static std::expected<std::unique_ptr<WebDriver>, std::string> start(
      const std::filesystem::path& log, const Launch& launch, const std::string& net_namespace);
  ~WebDriver();

  // Starts `binary` with `args` under automation; a session at a time.
  std::expected<void, std::string> new_session(const std::string& binary,
                                               const std::vector<std::string>& args);
  // The same with more members of "webkitgtk:browserOptions", such as
  // "certificates": [{"host", "certificateFile"}] for a server the web engine
  // is to trust.
  std::expected<void, std::string> new_session(const std::string& binary,
                                               const std::vector<std::string>& args,
                                               const Json& browser_options);
  std::expected<void, std::string> delete_session();
  // The driver's own process, the parent of the program it starts.
  pid_t pid() const;
  // Runs `script` as an async script (its last argument is the callback).
  std::expected<Json, std::string> execute_async(const std::string& script,
                                                 const Json& args = Json::array());
  std::expected<Json, std::string> execute(const std::string& script,
                                           const Json& args = Json::array());
  // The element reference of the first element matching `css`.
  std::expected<std::string, std::string> find(const std::string& css);
  // Clicks and types as a user does: real input events, a user gesture for
  // the page.
  std::expected<void, std::string> click(const std::string& element);
  std::expected<void, std::string> send_keys(const std::string& element, const std::string& text);
  // An input sequence of the actions command.
  std::expected<void, std::string> perform(const Json& actions);
  // The window's content as PNG bytes.
  std::expected<std::string, std::string> screenshot();
  // Resizes the window (its outer size, as the driver sets it).
  std::expected<void, std::string> set_window_size(int width, int height);
  std::expected<void, std::string> maximize_window();

 private:
  std::expected<Json, std::string> request(const std::string& method, const std::string& path,
                                           const std::optional<Json>& body);
  int port_ = 0;
  int net_namespace_fd_ = -1;
  std::unique_ptr<ChildProcess> driver_;
  std::string session_;
};

// The top-level X window titled `title` (the client window, below the
// window manager's frame).
struct XWindowState {
  bool exists = false;
  bool viewable = false;    // mapped and shown
  bool iconic = false;      // WM_STATE says minimised
  bool active = false;      // the window manager's active window
  bool fullscreen = false;  // _NET_WM_STATE says fullscreen
};
// On the X server `display` ($DISPLAY when empty), as the functions below.
XWindowState window_state(const std::string& title, const std::string& display = {});
// Asks the window to close, as its close button does.
bool request_close(const std::string& title, const std::string& display = {});
// Drops `uris` on the middle of the window titled `title` as a file manager
// does: an XDND source that offers "text/uri-list", answered until the
// target reports the drop finished.
std::expected<void, std::string> drop_uris(const std::string& title,
                                           const std::vector<std::string>& uris,
                                           const std::string& display = {});
// Polls until `predicate(state)` or the timeout; answers the last state.
template <typename Predicate>
XWindowState wait_for_window(const std::string& title, Predicate predicate,
                             std::chrono::milliseconds timeout, const std::string& display = {});

// The labels and ids of the tray menu that process `pid` exports on the
// session bus, in order.
struct TrayItem {
  int id = 0;
  std::string label;
};
std::expected<std::vector<TrayItem>, std::string> tray_menu(pid_t pid);
std::expected<void, std::string> click_tray_item(pid_t pid, int id);

// A tray host as the desktop's panel offers one: a StatusNotifier watcher on
// the session bus with a host registered. Serves on a thread of its own.
// One D-Bus object owning a well-known name on the session bus, served on a
// thread with a main context of its own until destroyed. The vtable's
// callbacks run on that thread and get `data`.
class SessionBusObject {
 public:
  struct Spec {
    const char* xml;  // introspection of the object's one interface
    const char* bus_name;
    const char* path;
    const GDBusInterfaceVTable* vtable;
    void* data;
  };
  static std::expected<std::unique_ptr<SessionBusObject>, std::string> start(const Spec& spec);
  ~SessionBusObject();

 private:
  SessionBusObject() = default;
  struct State;
  std::unique_ptr<State> state_;
};

class TrayHost {
 public:
  static std::expected<std::unique_ptr<TrayHost>, std::string> start();
  ~TrayHost();
  // The items registered so far: the sender's bus name and the object path
  // (or name) it gave.
  struct Item {
    std::string sender;
    std::string service;
  };
  std::vector<Item> items() const;

 private:
  TrayHost() = default;
  struct State;
  std::unique_ptr<State> state_;
};

// Calls a method of the tray item `item` (org.kde.StatusNotifierItem) with
// (x, y), or reads one of its text properties.
std::expected<void, std::string> activate_tray_item(const TrayHost::Item& item,
                                                    const std::string& method);
std::expected<std::string, std::string> tray_item_text(const TrayHost::Item& item,
                                                       const std::string& property);

// Free TCP port on 127.0.0.1.
int free_port();

}  // namespace pellox::test

#include "desktop_harness_wait.h"
