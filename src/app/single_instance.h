// Start-up's use of the single-instance guard: claims it in the user's runtime
// folder with this start's command line and working folder.
//
// Called by the shell on the main thread before it makes any window. When the
// claim says handed_over(), the running copy has been told and this copy ends
// with exit code 0. The callback runs on the guard's own thread (see
// platform/single_instance.h); the shell marshals it to its event loop and
// reveals the window there.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "platform/single_instance.h"

namespace pellox {

std::expected<InstanceClaim, std::string> claim_single_instance_for_start(
    std::span<const char* const> arguments, HandOverCallback on_second_copy);

}  // namespace pellox
