/*
 * Gives the web view its default browser arguments unless the environment already holds readable
 * ones, and looks for the autostart switch.
 */
#include "app/startup_environment.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/utf8_text.h"

namespace pellox {

std::optional<std::string_view> browser_arguments_to_set(const char* current) {
  if (current != nullptr && is_valid_utf8(current)) return std::nullopt;
  // This views the constant, never `current`, so changing the environment later cannot invalidate
  // it.
  return kDefaultBrowserArguments;
}

std::expected<void, std::string> prepare_browser_arguments() {
  const std::string name(kBrowserArgumentsVariable);
  const auto value = browser_arguments_to_set(std::getenv(name.c_str()));
  if (!value) return {};
  // The 1 overwrites; without it a non-UTF-8 value would stay while setenv still reported success.
  if (::setenv(name.c_str(), std::string(*value).c_str(), 1) != 0) {
    return std::unexpected(std::system_category().message(errno));
  }
  return {};
}

bool is_autostart_start(std::span<const char* const> arguments) {
  for (const char* argument : arguments) {
    // A non-UTF-8 argument cannot equal the ASCII switch byte for byte.
    if (argument != nullptr && std::string_view(argument) == kAutostartSwitch) return true;
  }
  return false;
}

}  // namespace pellox
