/*
 * Finds the running executable through the kernel's /proc/self/exe link and passes on the system's
 * message on failure.
 */
#include "platform/program_path.h"

#include <system_error>

namespace pellox {

std::expected<std::filesystem::path, std::string> current_program_path() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error.message());
  return path;
}

}  // namespace pellox
