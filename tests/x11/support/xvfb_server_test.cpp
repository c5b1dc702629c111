// The tests' own X server: stopping it leaves no socket behind in /tmp.
#include "support/xvfb_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace pellox::test {
namespace {

TEST(XvfbServerTest, StoppingRemovesTheDisplaySocket) {
  auto server = XvfbServer::start({.width = 320, .height = 240, .depth = 24});
  ASSERT_TRUE(server.has_value()) << server.error();
  const std::string number = std::to_string((*server)->display_number());
  const std::filesystem::path socket = "/tmp/.X11-unix/X" + number;
  ASSERT_TRUE(std::filesystem::exists(socket));

  (*server)->stop();
  EXPECT_FALSE((*server)->running());
  EXPECT_FALSE(std::filesystem::exists(socket));
}

}  // namespace
}  // namespace pellox::test
