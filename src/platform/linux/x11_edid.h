#pragma once

// Reads a monitor's product name out of its EDID block.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace pellox {

// The text of the first display-product-name descriptor, trimmed; none when
// the block is too short or has no such descriptor.
std::optional<std::string> edid_monitor_name(std::span<const std::uint8_t> edid);

}  // namespace pellox
