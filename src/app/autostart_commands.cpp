/*
 * Maps the page's switch onto the platform's autostart entry.
 */
#include "app/autostart_commands.h"

#include "platform/autostart.h"
#include "platform/program_path.h"

namespace pellox {

bool get_autostart() { return read_autostart_command().has_value(); }

std::expected<void, std::string> set_autostart(bool enabled) {
  if (!enabled) {
    (void)remove_autostart_entry();
    // The removal's result is dropped, so switching off reports success even when nothing was
    // removed.
    return {};
  }
  auto program = current_program_path();
  if (!program) return std::unexpected(program.error());
  return install_autostart_entry(program->native());
}

}  // namespace pellox
