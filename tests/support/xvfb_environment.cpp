#include "xvfb_server.h"

namespace pellox::test {

void XvfbEnvironment::SetUp() {
  auto started = XvfbServer::start(options_);
  ASSERT_TRUE(started.has_value()) << started.error();
  server_ = std::move(*started);
  server_->export_display();
}

void XvfbEnvironment::TearDown() { server_.reset(); }

XvfbEnvironment* register_xvfb_environment(const XvfbOptions& options) {
  auto* environment = new XvfbEnvironment(options);
  ::testing::AddGlobalTestEnvironment(environment);
  return environment;
}

}  // namespace pellox::test
