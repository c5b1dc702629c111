// The device ID: at least six ASCII digits, kept in pellox_id.txt. Called by
// the page and by the host side (host session, start and discovery commands)
// from any thread.
#pragma once

#include <string>

namespace pellox {

// The stored ID (trimmed), or a new nine-digit ID when the file is missing
// or holds no valid ID; the new one is stored. Calls are serialised, so
// callers racing at first start all get the same new ID.
std::string get_pellox_id();

}  // namespace pellox
