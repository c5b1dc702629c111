/*
 * Checks the text the page receives for video packets, encoder details, monitors, cursor moves and
 * heartbeats, mostly character by character. The payload tests call the converters directly:
 * video_packet_to_json yields its text itself, while the results of the other converters go
 * through json_text first. The event tests send the same kinds of values through emit_video_packet
 * and emit_control_message into a RecordingAppHandle, then compare the recorded event names and
 * payloads in order.
 */
#include "engine/transport/page_payloads.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "engine/transport/page_events.h"
#include "fakes/recording_app_handle.h"

namespace pellox {
namespace {

// The five data bytes encode as "/9j/4AA=": ff d8 ff fills one group of four characters, and e0 00
// gives three more and one "=". Expected texts in other tests spell out these values, so a change
// here must be made there too.
EncodedVideoPacket sample_packet() {
  return EncodedVideoPacket{.codec = VideoCodec::Jpeg,
                            .data = {0xff, 0xd8, 0xff, 0xe0, 0x00},
                            .timestamp_ms = 1734567890123,
                            .is_keyframe = true,
                            .dirty_ratio = 0.25f,
                            .crop_x = 64,
                            .crop_y = 128,
                            .crop_width = 640,
                            .crop_height = 360,
                            .full_width = 1920,
                            .full_height = 1080};
}

// The packet carries a dirty_ratio of 0.25, yet no key for it may appear. Comparing the whole text
// also catches a changed key order, which comparing parsed objects would hide.
TEST(VideoPacketPayload, WritesKeysInOrderWithoutDirtyRatio) {
  EXPECT_EQ(video_packet_to_json(sample_packet()),
            R"({"codec":"jpeg","data_base64":"/9j/4AA=","timestamp_ms":1734567890123,)"
            R"("is_keyframe":true,"crop_x":64,"crop_y":128,"crop_width":640,"crop_height":360,)"
            R"("full_width":1920,"full_height":1080})");
}

TEST(VideoPacketPayload, NamesH264AndJpegCodecs) {
  EncodedVideoPacket packet = sample_packet();
  EXPECT_TRUE(video_packet_to_json(packet).starts_with(R"({"codec":"jpeg",)"));
  packet.codec = VideoCodec::H264;
  EXPECT_TRUE(video_packet_to_json(packet).starts_with(R"({"codec":"h264",)"));
}

TEST(VideoPacketPayload, ReadsBackAsTheSameValuesAtTheLimitsOfEachField) {
  EncodedVideoPacket packet{.codec = VideoCodec::Jpeg,
                            .data = {},
                            .timestamp_ms = UINT64_MAX,
                            .is_keyframe = false,
                            .dirty_ratio = 1.0f,
                            .crop_x = 0,
                            .crop_y = UINT32_MAX,
                            .crop_width = 1,
                            .crop_height = UINT32_MAX,
                            .full_width = 0,
                            .full_height = UINT32_MAX};
  // Sizes 0 to 4 go through each remainder modulo 3, so endings with no, two and one "=" all
  // occur. 100000 is 3 * 33333 + 1, a long body that ends in two.
  for (std::size_t size : {0u, 1u, 2u, 3u, 4u, 100000u}) {
    packet.data.assign(size, 0xa5);
    const auto json = nlohmann::json::parse(video_packet_to_json(packet));
    EXPECT_EQ(json["data_base64"], base64_encode(packet.data));
    // A double cannot hold UINT64_MAX exactly, so a timestamp that passed through floating point
    // would come back changed.
    EXPECT_EQ(json["timestamp_ms"].get<std::uint64_t>(), UINT64_MAX);
    EXPECT_EQ(json["is_keyframe"], false);
    EXPECT_EQ(json["crop_y"].get<std::uint32_t>(), UINT32_MAX);
    EXPECT_EQ(json["full_width"], 0);
    EXPECT_EQ(json.size(), 10u);
  }
}

TEST(Base64, PadsToFourCharactersPerStartedTriple) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* text;
  };
  // The bytes fb ff bf split into the six-bit values 62, 63, 62, 63, which pins "+" and "/" as the
  // last two characters of the alphabet.
  for (const Case& c :
       {Case{{}, ""}, Case{{'f'}, "Zg=="}, Case{{'f', 'o'}, "Zm8="}, Case{{'f', 'o', 'o'}, "Zm9v"},
        Case{{0xfb, 0xff, 0xbf}, "+/+/"}, Case{{'f', 'o', 'o', 'b'}, "Zm9vYg=="}}) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
  }
  std::vector<std::uint8_t> big(100000, 0x5a);
  // Integer division rounds the triples up: (100000 + 2) / 3 is 33334, so the text has 133336
  // characters.
  EXPECT_EQ(base64_encode(big).size(), 4 * ((big.size() + 2) / 3));
}

TEST(EncoderReadyPayload, IsTheFlatObjectOfTheFourFields) {
  EXPECT_EQ(json_text(encoder_ready_to_json({"jpeg-delta", 1920, 1080, false})),
            R"({"codec":"jpeg-delta","width":1920,"height":1080,"hardware":false})");
}

TEST(MonitorPayload, WritesKeysInOrderAndEscapesName) {
  // The id is the largest 32-bit unsigned value and the position is negative, so a signed id or an
  // unsigned position would show in the text.
  MonitorInfo monitor{.id = 4294967295u,
                      .name = "Dell \"U2720Q\" \\ left",
                      .x = -1920,
                      .y = -8,
                      .width = 1920,
                      .height = 1080,
                      .is_primary = false};
  EXPECT_EQ(json_text(monitor_info_to_json(monitor)),
            R"({"id":4294967295,"name":"Dell \"U2720Q\" \\ left","x":-1920,"y":-8,)"
            R"("width":1920,"height":1080,"is_primary":false})");
}

// The byte ff cannot occur in UTF-8, and nlohmann's dump throws on it by default. The expected
// name ends in ef bf bd, the encoding of the replacement character U+FFFD.
TEST(MonitorPayload, ReplacesInvalidUtf8InsteadOfFailing) {
  MonitorInfo monitor{.id = 1, .name = "bad\xff", .is_primary = true};
  EXPECT_EQ(json_text(monitor_info_to_json(monitor)),
            "{\"id\":1,\"name\":\"bad\xef\xbf\xbd\",\"x\":0,\"y\":0,\"width\":0,\"height\":0,"
            "\"is_primary\":true}");
}

TEST(MonitorListPayload, IsAnArrayInListOrder) {
  // Ids 7 then 3, with the primary monitor last: sorting by id or moving the primary to the front
  // would change the text.
  std::vector<MonitorInfo> monitors{{.id = 7, .name = "B", .width = 800, .height = 600},
                                    {.id = 3, .name = "A", .x = 800, .is_primary = true}};
  EXPECT_EQ(json_text(monitor_list_to_json(monitors)),
            R"([{"id":7,"name":"B","x":0,"y":0,"width":800,"height":600,"is_primary":false},)"
            R"({"id":3,"name":"A","x":800,"y":0,"width":0,"height":0,"is_primary":true}])");
  EXPECT_EQ(json_text(monitor_list_to_json({})), "[]");
}

TEST(PageEvents, EmitEachStreamMessageAsItsEvent) {
  RecordingAppHandle app;
  emit_video_packet(app, sample_packet());
  emit_control_message(app, control::EncoderReady{"jpeg-delta", 1920, 1080, false});
  emit_control_message(app, control::Cursor{-3, 42});
  emit_control_message(app, control::MonitorList{{{.id = 2, .name = "M"}}});
  emit_control_message(app, control::Heartbeat{});
  // A cursor position travels as a two-element array, not an object, and a heartbeat, which has no
  // fields, as null.
  EXPECT_EQ(app.events(),
            (std::vector<RecordedEvent>{
                {"video-packet", video_packet_to_json(sample_packet())},
                {"encoder-ready",
                 R"({"codec":"jpeg-delta","width":1920,"height":1080,"hardware":false})"},
                {"cursor-update", "[-3,42]"},
                {"monitor-list",
                 R"([{"id":2,"name":"M","x":0,"y":0,"width":0,"height":0,"is_primary":false}])"},
                {"host-heartbeat", "null"}}));
}

TEST(PageEvents, DropsAFailedEmit) {
  RecordingAppHandle app;
  app.fail_emits(true);
  // This emit fails without reaching the caller. Were the packet kept and sent again later, it
  // would show up beside the heartbeat in the recorded events.
  emit_video_packet(app, sample_packet());
  app.fail_emits(false);
  emit_control_message(app, control::Heartbeat{});
  EXPECT_EQ(app.events(), (std::vector<RecordedEvent>{{"host-heartbeat", "null"}}));
}

}  // namespace
}  // namespace pellox
