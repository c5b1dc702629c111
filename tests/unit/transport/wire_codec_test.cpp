/*
 * Pins the byte layout of transport messages by encoding, decoding and damaging them, then
 * comparing against hand-written bytes, sizes and error texts. Integers travel little-endian at
 * fixed width, a variant starts with a 32-bit index, and strings and lists start with a 64-bit
 * count. Tables of cases feed loops that encode a message, check its bytes or length and decode it
 * back. The later tests cover the video view, which must agree with the message reader, and the
 * readers for single records. Raw input is put together from hex text and byte-vector
 * concatenation.
 */
#include "engine/wire/wire_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace pellox {
namespace {

// Spaces only group the digits and are dropped first; then each pair becomes one byte, so "0900"
// gives 0x09, 0x00. A last digit without a partner is ignored.
std::vector<std::uint8_t> hex(const std::string& text) {
  std::vector<std::uint8_t> out;
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  // Writing the bound as i + 1 keeps an empty text out of the loop; digits.size() - 1 would wrap
  // to a huge unsigned value.
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The left side is taken by value, so a chain such as hex(...) + count(n) + hex(...) can grow a
// temporary while named operands stay unchanged.
std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a,
                                    const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The expected bytes are hex text with spaces between fields, so a case can be read against the
// wire layout before hex() converts it.
struct ExampleCase {
  const char* name;
  TransportMessage message;
  std::string bytes;
};

TEST(WireCodec, EncodesTheDocumentedExamplesByteForByte) {
  // In the ping case, index 9 is 09000000 and 258 is 0x0102, so the 64-bit value starts 02 01.
  // Negative numbers are two's complement: -5 is fbffffff. Control and input messages carry a
  // second index after the first, and the "KeyA" text is a 64-bit count of 4 followed by its four
  // bytes. Changing any of these bytes breaks compatibility with a peer that uses this layout.
  const std::vector<ExampleCase> cases = {
      {"ping", msg::Ping{258}, "09000000 0201000000000000"},
      {"auth result", msg::AuthResult{true}, "0c000000 01"},
      {"heartbeat", msg::Control{control::Heartbeat{}}, "01000000 03000000"},
      {"mouse move", msg::Input{input::MouseMove{100, -5}}, "02000000 00000000 64000000 fbffffff"},
      {"mouse button", msg::Input{input::MouseButton{2, true}}, "02000000 01000000 02 01"},
      {"key", msg::Input{input::Key{"KeyA", true, 1}},
       "02000000 03000000 0400000000000000 4b657941 01 01000000"},
      {"stream params", msg::SetStreamParams{true, 1920, 80}, "0d000000 01 80070000 50000000"},
      {"quality preset", msg::QualityPreset{1280}, "0e000000 00050000"},
      {"encoder ready", msg::Control{control::EncoderReady{"jpeg-delta", 1920, 1080, false}},
       "01000000 00000000 0a00000000000000 6a7065672d64656c7461 80070000 38040000 00"},
      {"empty auth", msg::Auth{""}, "0b000000 0000000000000000"},
      {"empty clipboard", msg::Clipboard{""}, "03000000 0000000000000000"},
      {"empty monitor list", msg::Control{control::MonitorList{}},
       "01000000 02000000 0000000000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto encoded = encode_transport_message(c.message);
    EXPECT_EQ(encoded, hex(c.bytes));
    // The size comes from a separate function that must stay in step with the encoder, so both are
    // compared for the same message.
    EXPECT_EQ(transport_message_size(c.message), encoded.size());
    auto decoded = decode_transport_message(encoded);
    // ASSERT ends the whole test here because the next line reads the decoded value, which does
    // not exist after a failure.
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, c.message);
  }
}

// Expected sizes are written as sums that separate fixed fields from variable text or data; the 4
// that leads many of them is the message index.
struct SizeCase {
  const char* name;
  TransportMessage message;
  std::uint64_t size;
};

// Without its image a packet takes 49 bytes: codec 4, image count 8, timestamp 8, keyframe flag 1,
// ratio 4 and six 32-bit dimensions 24. The message index adds 4, which gives the 53 used below.
EncodedVideoPacket sample_packet(std::size_t data_len) {
  EncodedVideoPacket p;
  p.codec = VideoCodec::Jpeg;
  p.data.assign(data_len, 0xAB);
  p.timestamp_ms = 1'700'000'000'123ULL;
  p.is_keyframe = true;
  // 3/8 has an exact float representation, so plain equality after a round trip is meaningful.
  p.dirty_ratio = 0.375f;
  // The six dimensions all differ, so two fields swapped in only the encoder or only the decoder
  // would show up as a mismatch.
  p.crop_x = 64;
  p.crop_y = 128;
  p.crop_width = 640;
  p.crop_height = 360;
  p.full_width = 1920;
  p.full_height = 1080;
  return p;
}

// A monitor takes 29 bytes plus its name: id 4, name count 8, four 32-bit numbers 16 and a flag 1.
// The negative coordinate exercises signed values, and the flag is true only for id 1, so a list
// can hold both states.
MonitorInfo sample_monitor(std::uint32_t id, std::string name) {
  return MonitorInfo{id, std::move(name), -1920, 0, 1920, 1080, id == 1};
}

TEST(WireCodec, EveryVariantRoundTripsAtItsDocumentedSize) {
  // The nested sizes follow the same layout. The monitor list is 4 for the message index, 12 for
  // the control index and element count, 29 + 11 for the named monitor and 29 for the unnamed one.
  // Text is counted in UTF-8 bytes and not in characters: the seven characters of the clipboard
  // text take 10 bytes, since the accented letter needs two and the check mark three.
  const std::vector<SizeCase> cases = {
      {"video", msg::Video{sample_packet(1000)}, 53 + 1000},
      {"encoder ready", msg::Control{control::EncoderReady{"jpeg-delta", 1, 2, true}}, 4 + 21 + 10},
      {"cursor", msg::Control{control::Cursor{-3, 7}}, 4 + 12},
      {"monitor list",
       msg::Control{
           control::MonitorList{{sample_monitor(1, "DELL U2720Q"), sample_monitor(2, "")}}},
       4 + 12 + (29 + 11) + 29},
      {"heartbeat", msg::Control{control::Heartbeat{}}, 8},
      {"mouse move", msg::Input{input::MouseMove{-1, std::numeric_limits<std::int32_t>::min()}},
       4 + 12},
      {"mouse button", msg::Input{input::MouseButton{1, false}}, 4 + 6},
      {"mouse wheel", msg::Input{input::MouseWheel{-3}}, 4 + 8},
      {"key", msg::Input{input::Key{"ArrowLeft", false, 15}}, 4 + 17 + 9},
      {"switch monitor", msg::Input{input::SwitchMonitor{0xDEADBEEF}}, 4 + 8},
      {"clipboard", msg::Clipboard{"héllo ✓"}, 12 + 10},
      {"clipboard image", msg::ClipboardImage{{0x89, 'P', 'N', 'G'}}, 12 + 4},
      {"file offer", msg::FileOffer{7, "report.pdf", 123456789}, 28 + 10},
      {"file chunk", msg::FileChunk{7, std::vector<std::uint8_t>(300, 1)}, 20 + 300},
      {"file end", msg::FileEnd{7}, 12},
      {"file cancel", msg::FileCancel{std::numeric_limits<std::uint64_t>::max()}, 12},
      {"ping", msg::Ping{1}, 12},
      {"pong", msg::Pong{2}, 12},
      {"auth", msg::Auth{"s3cret"}, 12 + 6},
      {"auth result", msg::AuthResult{false}, 5},
      {"stream params", msg::SetStreamParams{false, 0, 100}, 13},
      {"quality preset", msg::QualityPreset{0}, 8},
  };
  // Collects the outer variant indexes the table reaches; several control or input cases add just
  // one entry each.
  std::set<std::size_t> covered;
  for (const auto& c : cases) {
    covered.insert(c.message.index());
    SCOPED_TRACE(c.name);
    const auto encoded = encode_transport_message(c.message);
    EXPECT_EQ(encoded.size(), c.size);
    EXPECT_EQ(transport_message_size(c.message), c.size);
    auto decoded = decode_transport_message(encoded);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, c.message);
  }
  // A message kind added to the variant without a case in the table makes this count fall short
  // and fails the test.
  EXPECT_EQ(covered.size(), std::variant_size_v<TransportMessage>);
}

TEST(WireCodec, FloatsTravelAsTheirBitPattern) {
  // The patterns are a NaN with a payload, negative zero, the smallest subnormal and 1.0.
  // Comparing bits is needed because NaN is unequal to itself and negative zero equals positive
  // zero.
  for (std::uint32_t bits : {0x7FC00001u, 0x80000000u, 0x00000001u, 0x3F800000u}) {
    auto packet = sample_packet(0);
    packet.dirty_ratio = std::bit_cast<float>(bits);
    auto decoded = decode_transport_message(encode_transport_message(msg::Video{packet}));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(std::bit_cast<std::uint32_t>(std::get<msg::Video>(*decoded).packet.dirty_ratio),
              bits);
  }
}

TEST(WireCodec, BytesAfterACompleteMessageAreIgnored) {
  const TransportMessage message = msg::FileOffer{3, "a.txt", 5};
  // The seven added bytes would be an invalid index if read as another message, so success shows
  // that decoding stops at the end of the first.
  auto bytes = encode_transport_message(message) + hex("ffffffff 00 01 02");
  auto decoded = decode_transport_message(bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, message);
}

// The error is compared as a whole string, so wording and numbers are both part of the expected
// behaviour.
struct ErrorCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::string error;
};

TEST(WireCodec, RejectsMalformedInputWithThePeersErrorTexts) {
  // Builds the 64-bit little-endian count that precedes strings and lists: count(10) is 0a
  // followed by seven zero bytes. It may state a length that the following bytes do not have.
  const auto count = [](std::uint64_t n) {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    return out;
  };
  // The count here is the true length, so a clipboard case can fail only on its UTF-8 content and
  // not on missing bytes.
  const auto clipboard = [&](std::vector<std::uint8_t> text) {
    return hex("03000000") + count(text.size()) + text;
  };
  // A count this large would overflow when added to a position and could not be allocated, yet it
  // must come back as an ordinary decode error.
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  // UTF-8 errors name where the bad sequence starts and how many of its bytes were still
  // acceptable. In 41 f09f98 41 the sequence starts at index 1 and three bytes fit before 41
  // breaks it, hence "3 bytes from index 1". Input that stops while a sequence could still
  // continue is reported as incomplete instead. A string count past the end gives a bare "io
  // error: ", while a byte list names the end of file; the two texts must stay different.
  const std::vector<ErrorCase> cases = {
      {"empty input", {}, "io error: unexpected end of file"},
      {"short index", hex("0900"), "io error: unexpected end of file"},
      {"truncated u64", hex("09000000 02010000"), "io error: unexpected end of file"},
      {"unknown message", hex("0f000000"),
       "invalid value: integer `15`, expected variant index 0 <= i < 15"},
      {"unknown control", hex("01000000 04000000"),
       "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"unknown input", hex("02000000 05000000"),
       "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {"unknown codec", hex("00000000 02000000"),
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"huge index", hex("ffffffff"),
       "invalid value: integer `4294967295`, expected variant index 0 <= i < 15"},
      {"bool of 2", hex("0c000000 02"), "invalid u8 while decoding bool, expected 0 or 1, found 2"},
      {"bool of 255", hex("0d000000 ff 00000000 00000000"),
       "invalid u8 while decoding bool, expected 0 or 1, found 255"},
      {"missing bool", hex("0c000000"), "io error: unexpected end of file"},
      {"file chunk count past the end", hex("06000000 0100000000000000") + count(10) + hex("aabb"),
       "io error: unexpected end of file"},
      {"forged byte-list count", hex("06000000 0100000000000000") + count(huge),
       "io error: unexpected end of file"},
      {"file offer name past the end", hex("05000000 0100000000000000") + count(10) + hex("4142"),
       "io error: "},
      {"forged string count", hex("0b000000") + count(huge), "io error: "},
      {"forged monitor count", hex("01000000 02000000") + count(huge),
       "io error: unexpected end of file"},
      {"monitor list cut inside an element", hex("01000000 02000000") + count(1) + hex("01000000"),
       "io error: unexpected end of file"},
      {"lone continuation byte", clipboard(hex("4142 80")),
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 2"},
      {"overlong lead byte", clipboard(hex("c0 af")),
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"surrogate", clipboard(hex("41 eda080")),
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 1"},
      {"bad third byte", clipboard(hex("e282 41")),
       "string is not valid utf8: invalid utf-8 sequence of 2 bytes from index 0"},
      {"bad fourth byte", clipboard(hex("41 f09f98 41")),
       "string is not valid utf8: invalid utf-8 sequence of 3 bytes from index 1"},
      {"past U+10FFFF", clipboard(hex("f4908080")),
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"lead byte past f4", clipboard(hex("f5")),
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"ends inside a sequence", clipboard(hex("4141 e282")),
       "string is not valid utf8: incomplete utf-8 byte sequence from index 2"},
      {"ends after a lead byte", clipboard(hex("f0")),
       "string is not valid utf8: incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_transport_message(c.bytes);
    // Reading error() from a result that holds a value is undefined, so the test stops first.
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.error);
  }
}

// The viewer reads pictures as views: the same values and failures as the message reader, the
// image left in the received bytes.
TEST(WireCodec, VideoViewsReadAsTheMessageReaderWithoutCopyingTheImage) {
  // Size 0 checks that an empty image still has a defined position in the buffer.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{100000}}) {
    const auto packet = sample_packet(size);
    // The two trailing bytes show that the image's end comes from its count and not from the end
    // of the buffer.
    const auto bytes = encode_transport_message(msg::Video{packet}) + hex("ffff");
    ASSERT_TRUE(is_video_message(bytes));
    const auto view = decode_video_message_view(bytes);
    ASSERT_TRUE(view.has_value()) << view.error();
    // The image starts after the message index (4), codec (4) and count (8), at offset 16. Equal
    // pointers prove that it was not copied, which also means the view is usable only while bytes
    // is alive and unchanged.
    EXPECT_EQ(view->data.data(), bytes.data() + 4 + 4 + 8) << size;
    EXPECT_EQ(view->data.size(), size);
    const auto decoded = decode_transport_message(bytes);
    ASSERT_TRUE(decoded.has_value());
    const EncodedVideoPacket& whole = std::get<msg::Video>(*decoded).packet;
    EXPECT_TRUE(std::ranges::equal(view->data, whole.data));
    // The ratio is compared by its bits, as in the float test, so that a NaN or a signed zero
    // could not blur the result.
    EXPECT_EQ(
        std::tuple(view->codec, view->timestamp_ms, view->is_keyframe,
                   std::bit_cast<std::uint32_t>(view->dirty_ratio), view->crop_x, view->crop_y,
                   view->crop_width, view->crop_height, view->full_width, view->full_height),
        std::tuple(whole.codec, whole.timestamp_ms, whole.is_keyframe,
                   std::bit_cast<std::uint32_t>(whole.dirty_ratio), whole.crop_x, whole.crop_y,
                   whole.crop_width, whole.crop_height, whole.full_width, whole.full_height));
  }
  const auto good = encode_transport_message(msg::Video{sample_packet(20)});
  // The good message has 73 bytes. The cuts leave an incomplete index, 14 of the 20 image bytes,
  // and a last dimension short by one byte; the other two carry an unknown codec and a bad flag.
  const std::vector<std::vector<std::uint8_t>> broken = {
      std::vector(good.begin(), good.begin() + 3),
      hex("00000000 02000000"),
      std::vector(good.begin(), good.begin() + 30),
      std::vector(good.begin(), good.end() - 1),
      [&] {
        auto keyframe_of_2 = good;
        // Offset 44 skips the index, codec, count, 20 image bytes and timestamp, landing on the
        // keyframe flag, where only 0 and 1 are valid.
        keyframe_of_2[4 + 4 + 8 + 20 + 8] = 2;
        return keyframe_of_2;
      }(),
  };
  for (const auto& bytes : broken) {
    const auto view = decode_video_message_view(bytes);
    const auto decoded = decode_transport_message(bytes);
    ASSERT_FALSE(view.has_value());
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(view.error(), decoded.error());
  }
  // Three zero bytes look like the start of video index 0 but are too short to hold an index.
  EXPECT_FALSE(is_video_message(hex("000000")));
  EXPECT_FALSE(is_video_message(encode_transport_message(msg::Ping{1})));
  // The view reader checks the message kind itself, so a caller that skips is_video_message gets
  // an error and not a misread picture.
  EXPECT_FALSE(decode_video_message_view(encode_transport_message(msg::Ping{1})).has_value());
}

TEST(WireCodec, RecordReadersMatchTheMessageReader) {
  const auto packet = sample_packet(10);
  // A bare record has no message index, so it is 4 bytes shorter than the 53 + n of a video
  // message.
  EXPECT_EQ(encode_video_packet(packet).size(), 49u + 10u);
  EXPECT_EQ(decode_video_packet(encode_video_packet(packet)).value(), packet);

  // Naming the variant type makes the encoder write the control index; the key event below does
  // the same with InputEvent.
  const ControlMessage cursor = control::Cursor{5, -6};
  EXPECT_EQ(decode_control_message(encode_control_message(cursor)).value(), cursor);

  const InputEvent key = input::Key{"Enter", true, 0};
  EXPECT_EQ(decode_input_event(encode_input_event(key)).value(), key);

  const auto monitor = sample_monitor(9, "HDMI-1");
  EXPECT_EQ(encode_monitor_info(monitor).size(), 29u + 6u);
  EXPECT_EQ(decode_monitor_info(encode_monitor_info(monitor)).value(), monitor);

  auto list_bytes = encode_control_message(control::MonitorList{{monitor, monitor}});
  // What remains is the element count and the monitors, the form decode_monitor_list expects.
  list_bytes.erase(list_bytes.begin(), list_bytes.begin() + 4);  // drop the variant index
  EXPECT_EQ(decode_monitor_list(list_bytes).value(), (std::vector<MonitorInfo>{monitor, monitor}));
}

}  // namespace
}  // namespace pellox
