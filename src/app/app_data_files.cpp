/*
 * Turns a bare file name into a path in the application-data folder and hands it to the platform's
 * whole-file helpers, passing their error text up unchanged. The text reader is the byte reader
 * plus a UTF-8 check.
 */
#include "app/app_data_files.h"

#include <system_error>

#include "platform/app_data_dir.h"
#include "platform/utf8_text.h"
#include "platform/whole_file.h"

namespace pellox {
namespace {

std::filesystem::path file_path(std::string_view name) {
  // Creation may fail; the file operation then reports it.
  (void)app_data_dir();
  return app_data_path() / name;
}

}  // namespace

std::expected<std::string, std::string> read_app_file(std::string_view name) {
  return read_whole_file(file_path(name));
}

std::expected<std::string, std::string> read_app_text(std::string_view name) {
  auto content = read_app_file(name);
  // A failed read skips the check and keeps its own error.
  if (content && !is_valid_utf8(*content)) {
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  }
  return content;
}

std::expected<std::filesystem::path, std::string> write_app_file(std::string_view name,
                                                                 std::string_view content) {
  std::filesystem::path path = file_path(name);
  if (auto written = replace_whole_file(path, content); !written) {
    return std::unexpected(written.error());
  }
  return path;
}

bool remove_app_file(std::string_view name) {
  std::error_code error;
  // The error_code overload reports a failure without throwing, so a missing file and a failed
  // delete both answer false.
  return std::filesystem::remove(file_path(name), error);
}

}  // namespace pellox
