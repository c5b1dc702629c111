#include "app/single_instance.h"

#include <system_error>

namespace pellox {

std::expected<InstanceClaim, std::string> claim_single_instance_for_start(
    std::span<const char* const> arguments, HandOverCallback on_second_copy) {
  auto folder = single_instance_folder();
  if (!folder) return std::unexpected(folder.error());
  InstanceHandOver self;
  for (const char* argument : arguments) self.arguments.emplace_back(argument ? argument : "");
  std::error_code error;
  // A working folder that is gone is handed over as empty; nobody needs it.
  self.working_folder = std::filesystem::current_path(error).native();
  return claim_single_instance(*folder, self, std::move(on_second_copy));
}

}  // namespace pellox
