#pragma once

// What a test received from an outbound queue, as bytes of its own to compare.

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/wire/shared_bytes.h"

namespace pellox::test {

inline std::vector<std::uint8_t> copied(const SharedBytes& bytes) {
  return {bytes.begin(), bytes.end()};
}

inline std::optional<std::vector<std::uint8_t>> copied(const std::optional<SharedBytes>& bytes) {
  if (!bytes) return std::nullopt;
  return copied(*bytes);
}

}  // namespace pellox::test
