/*
 * Finds the computer's name and LAN address, falling back to fixed text when the system gives
 * none.
 */
#include "app/host_info_commands.h"

#include <cstdlib>
#include <optional>

#include "platform/host_info.h"
#include "platform/utf8_text.h"

namespace pellox {
namespace {

std::optional<std::string> usable_env_text(const char* name) {
  const char* value = std::getenv(name);
  // Unset, empty and non-UTF-8 values all count as missing, which sends get_hostname to its next
  // source.
  if (value == nullptr || *value == '\0' || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::string get_hostname() {
  // The choice is made before trimming: COMPUTERNAME=" " ends the search and gives "My PC" without
  // asking HOSTNAME.
  const std::optional<std::string> taken = usable_env_text("COMPUTERNAME")
                                               .or_else([] { return usable_env_text("HOSTNAME"); })
                                               .or_else(system_host_name);
  if (!taken) return "My PC";
  const std::string_view trimmed = trim_white_space(*taken);
  if (trimmed.empty()) return "My PC";
  return std::string(trimmed);
}

std::string get_host_endpoint() { return local_ip_address().value_or("127.0.0.1") + ":7878"; }

}  // namespace pellox
