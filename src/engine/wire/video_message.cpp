#include "engine/wire/video_message.h"

#include <bit>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace pellox {
namespace {

// The wire form of a Video message: the message's variant index and the
// packet's codec, the picture's u64 length, the picture, then the packet's
// fixed fields (timestamp u64, key-frame flag u8, dirty ratio f32, crop x, y,
// width and height, full width and height, each u32); little-endian.
constexpr std::size_t kBeforePicture = 4 + 4 + 8;
constexpr std::size_t kAfterPicture = 8 + 1 + 4 + 6 * 4;
constexpr std::uint32_t kVideoIndex = 0;
static_assert(
    std::is_same_v<std::variant_alternative_t<kVideoIndex, TransportMessage>, msg::Video>);

std::uint8_t* put_u32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) *at++ = static_cast<std::uint8_t>(value >> (8 * i));
  return at;
}

std::uint8_t* put_u64(std::uint8_t* at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) *at++ = static_cast<std::uint8_t>(value >> (8 * i));
  return at;
}

void write_fields(std::uint8_t* message, std::size_t picture_size, const EncodedVideoPacket& p) {
  std::uint8_t* at = put_u32(message, kVideoIndex);
  at = put_u32(at, static_cast<std::uint32_t>(p.codec));
  put_u64(at, picture_size);
  at = message + kBeforePicture + picture_size;
  at = put_u64(at, p.timestamp_ms);
  *at++ = p.is_keyframe ? 1 : 0;
  at = put_u32(at, std::bit_cast<std::uint32_t>(p.dirty_ratio));
  for (const std::uint32_t value :
       {p.crop_x, p.crop_y, p.crop_width, p.crop_height, p.full_width, p.full_height}) {
    at = put_u32(at, value);
  }
}

}  // namespace

VideoMessage make_video_message(const EncodedVideoPacket& packet) {
  VideoMessageBuilder builder;
  const std::span<std::uint8_t> room = builder.reserve(packet.data.size());
  if (!packet.data.empty()) std::memcpy(room.data(), packet.data.data(), packet.data.size());
  return builder.finish(packet.data.size(), packet);
}

std::span<std::uint8_t> VideoMessageBuilder::reserve(std::size_t max_picture) {
  // Uninitialised, from malloc: the picture's writer touches only the pages it
  // fills, and finish() gives back the rest.
  buffer_.reset(
      static_cast<std::uint8_t*>(std::malloc(kBeforePicture + max_picture + kAfterPicture)));
  if (!buffer_) throw std::bad_alloc();
  room_ = max_picture;
  return {buffer_.get() + kBeforePicture, max_picture};
}

VideoMessage VideoMessageBuilder::finish(std::size_t picture_size,
                                         const EncodedVideoPacket& fields) {
  const std::size_t size = kBeforePicture + picture_size + kAfterPicture;
  write_fields(buffer_.get(), picture_size, fields);
  if (picture_size < room_) {
    // Shrinking keeps the bytes in place; on the rare failure the larger block stays.
    if (void* smaller = std::realloc(buffer_.get(), size)) {
      (void)buffer_.release();
      buffer_.reset(static_cast<std::uint8_t*>(smaller));
    }
  }
  room_ = 0;
  std::shared_ptr<const std::uint8_t> owned(buffer_.release(), Free{});
  return VideoMessage{SharedBytes(std::move(owned), size), fields.is_keyframe};
}

}  // namespace pellox
