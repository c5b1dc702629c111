// The TCP port a sharing host listens on unless told otherwise; viewers,
// discovery announcements and the endpoint shown to the user name it.
#pragma once

#include <cstdint>

namespace pellox {

inline constexpr std::uint16_t HOST_PORT = 7878;

}  // namespace pellox
