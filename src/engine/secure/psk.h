// The pre-shared key of the channel handshake. The label is a protocol
// constant, not a secret: only installations with the same label can complete
// a handshake with each other.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "engine/secure/secret_key.h"

namespace pellox {

// 13 ASCII characters and a zero byte.
inline constexpr std::array<std::uint8_t, 14> PSK_LABEL = {'p', 'e', 'l', 'l', 'o', 'x', '-',
                                                           'n', 'o', 'i', 's', 'e', '1', 0};

// SHA-256 over PSK_LABEL followed by the PIN's bytes.
SecretKey derive_psk(std::span<const std::uint8_t> pin);

}  // namespace pellox
