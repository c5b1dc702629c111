#include "app/diagnostics_log.h"

#include "app/app_data_files.h"
#include "platform/app_data_dir.h"
#include "platform/utf8_text.h"
#include "platform/whole_file.h"

namespace pellox {

std::expected<std::string, std::string> save_diagnostics_log(std::string_view content) {
  auto folder = app_data_dir();
  if (!folder) return std::unexpected(folder.error());
  const std::filesystem::path path = *folder / kDiagnosticsLogFileName;
  if (auto written = replace_whole_file(path, content); !written) {
    return std::unexpected(written.error());
  }
  return to_valid_utf8(path.native());
}

}  // namespace pellox
