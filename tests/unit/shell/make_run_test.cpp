/*
 * Runs the real Makefile in a child shell with DISPLAY removed, and checks its exit status, its
 * first words and that the build directory was never created.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace pellox {
namespace {

// `make run` without a display says so before it installs or builds
// anything: on a fresh machine those take minutes.
TEST(MakeRun, ChecksForADisplayBeforeInstallingAndBuilding) {
  // The process id keeps test processes running side by side out of each other's directory.
  const auto build =
      std::filesystem::temp_directory_path() / ("pellox-make-run-" + std::to_string(::getpid()));
  std::filesystem::remove_all(build);
  // Standard error is merged into the pipe, so anything printed before the message, on either
  // stream, breaks the check of the first words.
  const std::string command = "env -u DISPLAY make --no-print-directory -C '" PELLOX_SOURCE_DIR
                              "' run BUILD='" +
                              build.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  // The pipe has been read to its end first, so the child cannot block on a full pipe.
  const int status = ::pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_NE(WEXITSTATUS(status), 0) << output;
  EXPECT_TRUE(output.starts_with(
      "make run: no display (DISPLAY is not set); Pellox needs an X11 session.\n"))
      << output;
  EXPECT_FALSE(std::filesystem::exists(build)) << "nothing was configured or built";
  std::filesystem::remove_all(build);
}

}  // namespace
}  // namespace pellox
