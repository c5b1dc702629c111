/*
 * Scans the four descriptor slots of an EDID block in order and returns the first non-empty
 * product name.
 */
#include "platform/linux/x11_edid.h"

#include <array>

namespace pellox {
namespace {

constexpr std::array<std::size_t, 4> kDescriptorOffsets = {54, 72, 90, 108};
constexpr std::size_t kDescriptorSize = 18;
constexpr std::uint8_t kProductNameTag = 0xFC;

}  // namespace

std::optional<std::string> edid_monitor_name(std::span<const std::uint8_t> edid) {
  for (const std::size_t offset : kDescriptorOffsets) {
    // Offsets ascend, so once one slot does not fit, no later one can; the last needs 126 bytes.
    if (edid.size() < offset + kDescriptorSize) return std::nullopt;
    const auto descriptor = edid.subspan(offset, kDescriptorSize);
    // Display descriptors start with a zero pixel clock; byte 3 is the tag.
    if (descriptor[0] != 0 || descriptor[1] != 0 || descriptor[3] != kProductNameTag) continue;
    std::string name;
    // The text follows five header bytes, leaving at most 13 characters.
    for (const std::uint8_t byte : descriptor.subspan(5)) {
      if (byte == '\n' || byte == 0) break;
      if (byte >= 0x20 && byte < 0x7F) name.push_back(static_cast<char>(byte));
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // A name left blank by trimming does not end the search.
    if (!name.empty()) return name;
  }
  return std::nullopt;
}

}  // namespace pellox
