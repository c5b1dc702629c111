// The single-instance hand-over on the guard's socket: a u32 count of texts,
// then each text as a u32 length and its bytes (little-endian), the working
// folder first, then the arguments. Pure byte logic; the guard does the I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/single_instance.h"

namespace pellox {

// Bounds on what a peer may hand over, checked before anything is allocated.
inline constexpr std::uint32_t kMaxHandOverTexts = 4096;
inline constexpr std::size_t kMaxHandOverBytes = 1 << 20;

std::string encode_hand_over(const InstanceHandOver& hand_over);

// Fills the whole span with the next bytes of the stream; false when it cannot.
using ReceiveExact = std::function<bool(std::span<char>)>;

// Reads one hand-over through `receive`, asking for no byte past its end;
// none when the stream ends early or breaks a bound (no texts, too many, or
// more than kMaxHandOverBytes in all).
std::optional<InstanceHandOver> read_hand_over(const ReceiveExact& receive);

}  // namespace pellox
