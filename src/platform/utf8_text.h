// Text checks for strings that come from the operating system (environment
// variables, files, paths) before they reach the page. Pure functions, safe on
// any thread.
#pragma once

#include <string_view>

namespace pellox {

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `text` without the Unicode White_Space characters at either end. Bytes that
// do not decode are never trimmed.
std::string_view trim_white_space(std::string_view text);

}  // namespace pellox
