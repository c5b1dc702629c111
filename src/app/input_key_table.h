#pragma once

#include <optional>
#include <string_view>
#include <variant>

#include "platform/input_device.h"

namespace pellox {

// What a page key code presses: a named key or the key that types a
// character.
using KeyPress = std::variant<VirtualKey, char32_t>;

// The key for a page key code ("KeyA", "ArrowLeft", ...); none for a code
// not in the table.
std::optional<KeyPress> key_for_code(std::string_view code);

}  // namespace pellox
