/*
 * Checks that a video message whose picture is written straight into the builder's buffer equals,
 * byte for byte, what the general encoder makes of the same packet, and that one builder can serve
 * several messages in turn. The order of calls is reserve, a write into the returned span, then
 * finish with the number of bytes written and the remaining fields.
 */
#include "engine/wire/video_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/wire/wire_codec.h"

namespace pellox {
namespace {

EncodedVideoPacket packet_with(std::size_t picture, bool key, float ratio) {
  EncodedVideoPacket p;
  // The bytes wrap modulo 256 and, 7 being odd, the pattern repeats after 256 bytes, so a shifted
  // or shortened picture changes the result.
  for (std::size_t i = 0; i < picture; ++i) p.data.push_back(static_cast<std::uint8_t>(i * 7));
  p.timestamp_ms = 1'700'000'000'123ULL;
  p.is_keyframe = key;
  p.dirty_ratio = ratio;
  p.crop_x = 64;
  p.crop_y = std::numeric_limits<std::uint32_t>::max();
  p.crop_width = 640;
  p.crop_height = 360;
  p.full_width = 1920;
  p.full_height = 1080;
  return p;
}

std::vector<std::uint8_t> bytes_of(const VideoMessage& message) {
  return {message.bytes.begin(), message.bytes.end()};
}

TEST(VideoMessage, PictureWrittenInPlaceGivesTheEncodersBytesExactly) {
  struct Case {
    const char* name;
    EncodedVideoPacket packet;
    // Room reserved beyond the picture, as an encoder's bound leaves.
    std::size_t slack;
  };
  const std::vector<Case> cases = {
      {"empty picture", packet_with(0, false, 0.0f), 0},
      {"delta, room to spare", packet_with(1000, false, 0.125f), 4096},
      {"key frame, exact room", packet_with(777, true, 1.0f), 0},
      {"large picture", packet_with(800 * 1024, true, -0.0f), 6 * 1024 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> expected =
        encode_transport_message(TransportMessage{msg::Video{c.packet}});
    VideoMessageBuilder builder;
    const std::span<std::uint8_t> room = builder.reserve(c.packet.data.size() + c.slack);
    ASSERT_EQ(room.size(), c.packet.data.size() + c.slack);
    // An empty vector may give a null data(), which memcpy must not be given even for zero bytes.
    if (!c.packet.data.empty())
      std::memcpy(room.data(), c.packet.data.data(), c.packet.data.size());
    // The picture comes from the reserved buffer, so the fields go in with their data cleared. The
    // size passed to finish is the part used: 1000 of the 5096 bytes reserved in the second case.
    EncodedVideoPacket fields = c.packet;
    fields.data.clear();
    const VideoMessage built = builder.finish(c.packet.data.size(), fields);
    EXPECT_EQ(bytes_of(built), expected);
    EXPECT_EQ(built.is_keyframe, c.packet.is_keyframe);
    EXPECT_EQ(bytes_of(make_video_message(c.packet)), expected);
  }
}

TEST(VideoMessage, EachFinishedMessageKeepsItsOwnBuffer) {
  VideoMessageBuilder builder;
  builder.reserve(16)[0] = 1;
  const VideoMessage first = builder.finish(1, packet_with(0, true, 0.5f));
  // The first message is still alive here; if the builder reused its buffer, the first would
  // decode to 2 as well.
  builder.reserve(16)[0] = 2;
  const VideoMessage second = builder.finish(1, packet_with(0, false, 0.5f));
  auto decoded_first = decode_transport_message(first.bytes);
  auto decoded_second = decode_transport_message(second.bytes);
  ASSERT_TRUE(decoded_first.has_value()) << decoded_first.error();
  ASSERT_TRUE(decoded_second.has_value()) << decoded_second.error();
  EXPECT_EQ(std::get<msg::Video>(*decoded_first).packet.data, std::vector<std::uint8_t>{1});
  EXPECT_EQ(std::get<msg::Video>(*decoded_second).packet.data, std::vector<std::uint8_t>{2});
}

}  // namespace
}  // namespace pellox
