/*
 * Exercises saving the diagnostics report in sandboxed user folders: the returned path, replaced
 * content, owner-only file mode, and the system's error text when writing fails.
 */
#include "app/diagnostics_log.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/whole_file.h"
#include "support/user_dirs_sandbox.h"

namespace pellox {
namespace {

using testing::file_mode;
using testing::UserDirsSandbox;

TEST(DiagnosticsLog, WritesTheReportAndAnswersItsPath) {
  UserDirsSandbox sandbox;
  const auto path = sandbox.app_data() / "pellox_diagnostics.log";
  EXPECT_EQ(save_diagnostics_log("line 1\nline 2").value(), path.native());
  EXPECT_EQ(read_whole_file(path).value(), "line 1\nline 2");
  EXPECT_EQ(file_mode(path), 0600u);
  EXPECT_EQ(save_diagnostics_log("second").value(), path.native());
  EXPECT_EQ(read_whole_file(path).value(), "second") << "the whole content is replaced";
}

TEST(DiagnosticsLog, ReportsAFolderOrFileThatCannotBeWritten) {
  UserDirsSandbox sandbox;
  std::filesystem::create_directories(sandbox.root() / "appdata");
  // A plain file takes the place of the log's folder, so nothing can be created beneath it.
  std::ofstream(sandbox.root() / "appdata" / "Pellox") << "a file in the way";
  EXPECT_EQ(save_diagnostics_log("x").error(), "Not a directory");

  UserDirsSandbox other;
  // The newer sandbox is the one in effect here, and a folder now occupies the log's own path.
  std::filesystem::create_directories(other.app_data() / "pellox_diagnostics.log");
  EXPECT_EQ(save_diagnostics_log("x").error(), "Is a directory");
}

}  // namespace
}  // namespace pellox
