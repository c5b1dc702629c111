/*
 * Turns an encoded vector into shared bytes: the pointer aims at its first byte while owning the
 * whole vector.
 */
#include "engine/wire/shared_bytes.h"

#include <utility>

namespace pellox {

SharedBytes::SharedBytes(std::vector<std::uint8_t> bytes) : size_(bytes.size()) {
  auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  const std::uint8_t* first = owner->data();
  data_ = std::shared_ptr<const std::uint8_t>(std::move(owner), first);
}

}  // namespace pellox
