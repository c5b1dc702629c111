#include "app/diagnostics_log.h"

#include "app/app_data_files.h"
#include "platform/app_data_dir.h"
#include "platform/whole_file.h"

namespace pellox {

std::expected<std::string, std::string> save_diagnostics_log(std::string_view content) {
  auto folder = app_data_dir();
  if (!folder) return std::unexpected(folder.error());
  const std::filesystem::path path = *folder / kDiagnosticsLogFileName;
  if (auto written = replace_whole_file(path, content); !written) {
    return std::unexpected(written.error());
  }
  // Valid UTF-8 already: the folder comes from variables that must be.
  return path.native();
}

}  // namespace pellox
