#pragma once

// How the X11 input device names keys: the keysym of each virtual key and of
// each character.

#include <X11/X.h>

#include "platform/input_device.h"

namespace pellox {

KeySym virtual_key_keysym(VirtualKey key);

// NoSymbol for control characters and code points outside Unicode.
KeySym character_keysym(char32_t character);

}  // namespace pellox
