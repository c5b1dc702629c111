#pragma once

// One complete installation of the program for the end-to-end test: its own
// Xvfb, window manager, session bus, home and data folders, a copy of the
// program file (so that an update can replace it), and WebKitWebDriver with
// the program under automation, all inside one network namespace. The test
// drives it through its page, as a person's clicks and typing would.
//
// The X server listens in the namespace too: its clients there reach it on
// the namespace's own abstract socket, which nothing outside can take or
// remove (the socket files in /tmp are shared by every test on the machine).
// So the test's own X connections to it are made from inside as well.
//
// The folder (with the program's console in program.log) is removed at the
// end unless PELLOX_E2E_KEEP is set, for looking into a failure.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/whole_program/screen_probe.h"
#include "support/xvfb_server.h"
#include "x11/shell/desktop_harness.h"

namespace pellox::test {

struct InstallationOptions {
  std::string label;  // "a", "b": names its folder and log lines
  std::filesystem::path program;
  std::vector<std::string> namespace_prefix;  // `ip netns exec NAME`
  std::string namespace_path;                 // /run/netns/NAME
  int width = 1024;
  int height = 768;
  // RandR monitors on that screen; none leaves the server's own one.
  std::vector<XvfbMonitor> monitors;
  // Written as the page's settings before the first start.
  std::string settings_json;
};

class Installation {
 public:
  static std::expected<std::unique_ptr<Installation>, std::string> start(
      const InstallationOptions& options);
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;
  ~Installation();

  std::string display() const { return xvfb_->display_name(); }
  pid_t x_server_pid() const { return xvfb_->pid(); }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path app_data() const { return root_ / "appdata" / "Pellox"; }
  std::filesystem::path received() const { return app_data() / "received"; }
  const std::filesystem::path& program() const { return program_; }
  std::filesystem::path log() const { return root_ / "program.log"; }
  WebDriver& driver() { return *driver_; }
  // How to start another program beside this one: in its namespace, on its display.
  Launch launch() const { return launch_; }

  // The test's view of this installation's X server.
  std::expected<std::unique_ptr<ScreenProbe>, std::string> open_screen();
  // Drops files on the program's window, as a file manager does.
  std::expected<void, std::string> drop_files(const std::vector<std::filesystem::path>& paths);
  // Waits until the program's window is shown.
  bool window_shown(std::chrono::milliseconds timeout);

  // Starts the program under automation and waits for its page (again after
  // the program ended, such as after a restart).
  std::expected<void, std::string> open_page();

  // Runs `script` in the page (a function body; `arguments` are `args`).
  std::expected<Json, std::string> run(const std::string& script, const Json& args = Json::array());
  // Polls `script` until it answers something other than false, null, 0 or
  // ""; answers that value, or the error with the last answer.
  std::expected<Json, std::string> wait_for(const std::string& script,
                                            std::chrono::milliseconds timeout,
                                            const Json& args = Json::array());
  // One page command through the bridge: the answer's JSON or its error text.
  std::expected<Json, std::string> call(const std::string& command, const Json& args = {});

  // The page's text as shown.
  std::string text();
  // Waits until the page shows `text`.
  std::expected<void, std::string> wait_for_text(const std::string& text,
                                                 std::chrono::milliseconds timeout);
  // From now on the page keeps every text it shows, however briefly; seen()
  // waits until one of them held `text`.
  std::expected<void, std::string> record_texts();
  std::expected<void, std::string> seen(const std::string& text, std::chrono::milliseconds timeout);
  // Clicks the first button (or element with role button) whose text is
  // `label`, else the first whose title is, once one is there.
  std::expected<void, std::string> click(
      const std::string& label, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Types into the input with this placeholder as a person would.
  std::expected<void, std::string> type(const std::string& placeholder, const std::string& text);

 private:
  Installation() = default;

  std::filesystem::path root_;
  std::filesystem::path program_;
  InstallationOptions options_;
  Launch launch_;
  std::unique_ptr<XvfbServer> xvfb_;
  std::unique_ptr<ChildProcess> bus_;
  std::unique_ptr<ChildProcess> wm_;
  std::unique_ptr<WebDriver> driver_;
};

}  // namespace pellox::test
