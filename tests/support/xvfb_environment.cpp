#include "xvfb_server.h"

#include "platform/x11_init.h"

namespace pellox::test {

void XvfbEnvironment::SetUp() {
  auto started = XvfbServer::start(options_);
  ASSERT_TRUE(started.has_value()) << started.error();
  server_ = std::move(*started);
  server_->export_display();
  // As the program does at start: before the tests' threads open displays.
  init_x11();
}

void XvfbEnvironment::TearDown() { server_.reset(); }

XvfbEnvironment* register_xvfb_environment(const XvfbOptions& options) {
  auto* environment = new XvfbEnvironment(options);
  ::testing::AddGlobalTestEnvironment(environment);
  return environment;
}

}  // namespace pellox::test
