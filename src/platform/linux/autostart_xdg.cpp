/*
 * Writes, deletes and reads back the desktop entry that starts the program at login. All three
 * operations ask autostart_entry_path() for the file, so they agree on it only while the
 * environment stays the same. Quoting on install and parsing on read both go through
 * desktop_entry.
 */
#include <cstdlib>
#include <system_error>

#include "platform/autostart.h"
#include "platform/linux/desktop_entry.h"
#include "platform/utf8_text.h"
#include "platform/whole_file.h"

namespace pellox {

std::filesystem::path autostart_entry_path() {
  std::filesystem::path config_home;
  // The XDG rules ignore a relative XDG_CONFIG_HOME.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    // An empty value fails the slash test too and falls through to HOME.
    config_home = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    config_home = std::filesystem::path(home) / ".config";
  } else {
    config_home = ".config";
  }
  return config_home / "autostart" / "com.pellox.pellox.desktop";
}

std::expected<void, std::string> install_autostart_entry(std::string_view program_path) {
  // Refused before any folder is created or an existing entry touched.
  if (!is_valid_utf8(program_path)) {
    return std::unexpected(std::string("the program path is not valid UTF-8"));
  }
  const std::filesystem::path path = autostart_entry_path();
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  // Only the error code tells of failure: create_directories also returns false when the folder
  // already exists.
  if (error) return std::unexpected(error.message());
  const std::string entry = "[Desktop Entry]\nType=Application\nName=Pellox\nExec=" +
                            desktop_entry::quote_exec_argument(program_path) +
                            " --autostart\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return replace_whole_file(path, entry);
}

std::expected<void, std::string> remove_autostart_entry() {
  std::error_code error;
  // For a missing file remove returns false and leaves the error clear, so removing twice
  // succeeds.
  std::filesystem::remove(autostart_entry_path(), error);
  if (error) return std::unexpected(error.message());
  return {};
}

std::optional<std::vector<std::string>> read_autostart_command() {
  auto file = read_whole_file(autostart_entry_path());
  if (!file || !is_valid_utf8(*file)) return std::nullopt;
  const auto keys = desktop_entry::read_main_group(*file);
  // Only the exact text "true" turns the entry off; another value, or no Hidden key, leaves it on.
  if (const auto hidden = keys.find("Hidden"); hidden != keys.end() && hidden->second == "true") {
    return std::nullopt;
  }
  const auto exec = keys.find("Exec");
  if (exec == keys.end()) return std::nullopt;
  auto command = desktop_entry::parse_exec(exec->second);
  // An empty command counts as no entry, so a returned list has at least one argument.
  if (!command || command->empty()) return std::nullopt;
  return command;
}

}  // namespace pellox
