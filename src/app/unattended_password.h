// The unattended-access password, kept sealed with the per-user data
// protection in pellox_password.txt. Called by the page and by the hosting and
// discovery commands, from any thread.
#pragma once

#include <string>
#include <string_view>

namespace pellox {

// The stored password, trimmed; "" when none is set or the file cannot be
// read. A file that an earlier version wrote in clear is read as it stands.
std::string get_unattended_password();

// Stores `password` sealed and unchanged (not trimmed); the empty text
// deletes the file. Failures are ignored; the password is never written in
// clear.
void set_unattended_password(std::string_view password);

}  // namespace pellox
