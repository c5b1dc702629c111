// The ask-consent switch in pellox_ask_consent.txt: whether the host's user is
// asked before a viewer is admitted. Called by the page and the hosting
// commands, from any thread.
#pragma once

namespace pellox {

// False only when the file holds "0" (white space around it allowed); true
// otherwise, a missing or unreadable file included.
bool get_ask_consent();

// Stores "1" or "0"; a write failure is ignored.
void set_ask_consent(bool value);

}  // namespace pellox
