// Feeds arbitrary bytes to the wire decoder. The encoding is canonical, so
// whatever decodes must re-encode to exactly the bytes it was read from. A
// Video message read as a view must give what the message reader gives, or
// the same failure, with its image inside the input.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <variant>

#include "engine/wire/wire_codec.h"

namespace {

bool same_as_view(const pellox::EncodedVideoPacket& p, const pellox::EncodedVideoPacketView& v,
                  std::span<const std::uint8_t> input) {
  return std::ranges::equal(p.data, v.data) && v.data.data() >= input.data() &&
         v.data.data() + v.data.size() <= input.data() + input.size() && p.codec == v.codec &&
         p.timestamp_ms == v.timestamp_ms && p.is_keyframe == v.is_keyframe &&
         std::memcmp(&p.dirty_ratio, &v.dirty_ratio, sizeof(float)) == 0 && p.crop_x == v.crop_x &&
         p.crop_y == v.crop_y && p.crop_width == v.crop_width && p.crop_height == v.crop_height &&
         p.full_width == v.full_width && p.full_height == v.full_height;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  auto decoded = pellox::decode_transport_message(input);
  if (pellox::is_video_message(input)) {
    const auto view = pellox::decode_video_message_view(input);
    if (view.has_value() != decoded.has_value() || (!view && view.error() != decoded.error()) ||
        (view && !same_as_view(std::get<pellox::msg::Video>(*decoded).packet, *view, input))) {
      std::abort();
    }
  }
  if (!decoded) return 0;
  const auto encoded = pellox::encode_transport_message(*decoded);
  if (encoded.size() != pellox::transport_message_size(*decoded) || encoded.size() > size ||
      std::memcmp(encoded.data(), data, encoded.size()) != 0) {
    std::abort();
  }
  return 0;
}
