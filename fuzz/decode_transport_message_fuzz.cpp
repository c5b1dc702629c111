// Feeds arbitrary bytes to the wire decoder. The encoding is canonical, so
// whatever decodes must re-encode to exactly the bytes it was read from.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "engine/wire/wire_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = pellox::decode_transport_message(std::span<const std::uint8_t>(data, size));
  if (!decoded) return 0;
  const auto encoded = pellox::encode_transport_message(*decoded);
  if (encoded.size() != pellox::transport_message_size(*decoded) || encoded.size() > size ||
      std::memcmp(encoded.data(), data, encoded.size()) != 0) {
    std::abort();
  }
  return 0;
}
