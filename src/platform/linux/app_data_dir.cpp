/*
 * Works out the program's folder from the environment and creates it on request. Each function
 * builds on the one before: the path is computed first, then the folder is made, then its
 * subfolder, and the first failure is handed back.
 */
#include "platform/app_data_dir.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/utf8_text.h"
#include "platform/whole_file.h"

namespace pellox {
namespace {

std::optional<std::filesystem::path> usable_env_folder(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0' || !is_valid_utf8(value)) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

std::filesystem::path app_data_path() {
  // HOME is looked up only when APPDATA is unusable. APPDATA=/srv/data gives /srv/data/Pellox;
  // with neither usable the result is the relative ./Pellox.
  const std::filesystem::path base =
      usable_env_folder("APPDATA").or_else([] { return usable_env_folder("HOME"); }).value_or(".");
  return base / "Pellox";
}

std::expected<std::filesystem::path, std::string> app_data_dir() {
  std::filesystem::path path = app_data_path();
  if (auto created = create_private_folder(path); !created) {
    return std::unexpected(created.error());
  }
  return path;
}

std::expected<std::filesystem::path, std::string> received_dir() {
  auto folder = app_data_dir();
  if (!folder) return folder;
  std::filesystem::path received = *folder / "received";
  if (auto created = create_private_folder(received); !created) {
    return std::unexpected(created.error());
  }
  return received;
}

}  // namespace pellox
