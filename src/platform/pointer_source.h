#pragma once

// Reads where the pointer is, in desktop coordinates. The capture thread
// creates one at its start and asks it once per pass; an instance is used
// from one thread only.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace pellox {

struct PointerPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PointerPosition&) const = default;
};

class PointerSource {
 public:
  virtual ~PointerSource() = default;
  virtual std::expected<PointerPosition, std::string> position() = 0;
};

std::expected<std::unique_ptr<PointerSource>, std::string> make_pointer_source();

}  // namespace pellox
