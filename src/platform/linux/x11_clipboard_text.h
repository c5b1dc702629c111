// Text forms an X11 clipboard owner offers: UTF8_STRING is UTF-8, STRING is ISO Latin-1.
#pragma once

#include <string>
#include <string_view>

namespace pellox {

std::string latin1_to_utf8(std::string_view latin1);
// Characters Latin-1 cannot hold become '?'; `utf8` must be valid UTF-8.
std::string utf8_to_latin1(std::string_view utf8);

}  // namespace pellox
