#pragma once

// A private X server for tests: Xvfb on a display it picks itself, so test
// binaries can run side by side. Start it once per binary through
// XvfbEnvironment (which also sets DISPLAY and calls init_x11(), as the
// program does at start), or own an XvfbServer directly.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace pellox::test {

struct XvfbOptions {
  int width = 1920;
  int height = 1080;
  int depth = 24;
  // Without RandR the server reports no monitors, as very old servers do.
  bool randr = true;
};

// One RandR monitor as a test wants it set.
struct XvfbMonitor {
  std::string name;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool primary = false;
};

class XvfbServer {
 public:
  // Starts Xvfb and waits until it accepts connections.
  static std::expected<std::unique_ptr<XvfbServer>, std::string> start(const XvfbOptions& options);

  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  ~XvfbServer();

  int display_number() const { return display_number_; }
  std::string display_name() const { return ":" + std::to_string(display_number_); }
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Sets DISPLAY of this process to this server.
  void export_display() const;

  // Ends the server and reaps it: SIGTERM, so that it removes its socket and
  // lock file, and SIGKILL only if it lingers. Clients see their connection
  // drop.
  void stop();

  // Replaces the server's monitors with these: the first takes over the
  // screen's output, the others are output-less monitors. The server lists
  // the primary one first, the others in the order given.
  std::expected<void, std::string> set_monitors(const std::vector<XvfbMonitor>& monitors) const;

 private:
  XvfbServer(pid_t pid, int display_number) : pid_(pid), display_number_(display_number) {}
  static std::expected<std::unique_ptr<XvfbServer>, std::string> start_once(
      const XvfbOptions& options);

  pid_t pid_ = -1;
  int display_number_ = -1;
};

// A gtest environment owning one XvfbServer for the whole binary. Register
// it from a test file with
//   const auto* const kXvfb = pellox::test::register_xvfb_environment({});
class XvfbEnvironment : public ::testing::Environment {
 public:
  explicit XvfbEnvironment(XvfbOptions options) : options_(options) {}

  void SetUp() override;
  void TearDown() override;

  // The running server (null before SetUp or when starting failed).
  XvfbServer* server() const { return server_.get(); }

 private:
  XvfbOptions options_;
  std::unique_ptr<XvfbServer> server_;
};

// Adds an XvfbEnvironment to gtest (which owns it) and returns it.
XvfbEnvironment* register_xvfb_environment(const XvfbOptions& options);

}  // namespace pellox::test
