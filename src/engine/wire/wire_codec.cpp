/*
 * Turns messages into wire bytes and back, one field after another. Encoding first adds up the
 * length with size_of, then lets write emit the fields into a wire::Writer; decoding runs a reader
 * function over a wire::Reader and hands the first failure up as a WireError. A variant travels as
 * a u32 index followed by the chosen alternative's fields. The size, the writer and the reader of
 * a type must agree field for field, and the layout of Video is also produced by write_fields in
 * video_message.cpp, so it has to change in both places.
 */
#include "engine/wire/wire_codec.h"

#include <algorithm>
#include <type_traits>

#include "engine/wire/wire_reader.h"
#include "engine/wire/wire_writer.h"

namespace pellox {

namespace {

// Joins the lambdas given to one std::visit into a single callable by inheriting from them and
// pulling in their call operators. An alternative that no lambda accepts stops the build, which
// catches a message added to a variant but forgotten in size_of or write.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Lets the braces at a call deduce the lambda types, which have no names to write out.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Bytes of the u32 that says which alternative of a variant follows.
constexpr std::uint64_t kIndex = 4;
// Bytes of the u64 length or count in front of a string, a byte buffer or a list.
constexpr std::uint64_t kCount = 8;

// Sizes, from the field lengths alone.

std::uint64_t size_of(const MonitorInfo& m) { return 29 + m.name.size(); }

// Codec 4, image length 8, timestamp 8, key-frame flag 1, dirty ratio 4 and six u32 for crop and
// full size 24 make 49; a 100-byte image gives 149.
std::uint64_t size_of(const EncodedVideoPacket& p) { return 49 + p.data.size(); }

// The lambdas spell out their return type because std::visit wants the same one from all of them,
// and a plain `return 8` would give int. A Heartbeat has no fields, so its size is the index
// alone, 4 bytes.
std::uint64_t size_of(const ControlMessage& c) {
  return kIndex + std::visit(Overloaded{
                                 [](const control::EncoderReady& e) -> std::uint64_t {
                                   return kCount + e.codec.size() + 4 + 4 + 1;
                                 },
                                 [](const control::Cursor&) -> std::uint64_t { return 8; },
                                 [](const control::MonitorList& l) -> std::uint64_t {
                                   std::uint64_t n = kCount;
                                   // Monitors follow the count without an index of their own. One
                                   // monitor with a five-byte name adds 29 + 5, so its
                                   // ControlMessage is 4 + 8 + 34 = 46 bytes; an empty list still
                                   // costs the 8 of its count.
                                   for (const auto& m : l.monitors) n += size_of(m);
                                   return n;
                                 },
                                 [](const control::Heartbeat&) -> std::uint64_t { return 0; },
                             },
                             c);
}

// A Key with code "KeyA" takes 4 for the index, 8 for the length, 4 for the letters, 1 for pressed
// and 4 for the modifiers: 21 bytes.
std::uint64_t size_of(const InputEvent& e) {
  return kIndex + std::visit(Overloaded{
                                 [](const input::MouseMove&) -> std::uint64_t { return 8; },
                                 [](const input::MouseButton&) -> std::uint64_t { return 2; },
                                 [](const input::MouseWheel&) -> std::uint64_t { return 4; },
                                 [](const input::Key& k) -> std::uint64_t {
                                   return kCount + k.code.size() + 1 + 4;
                                 },
                                 [](const input::SwitchMonitor&) -> std::uint64_t { return 4; },
                             },
                             e);
}

// Control and Input hold a variant themselves, so two indexes are counted for them: a Cursor costs
// 4 for Control, 4 for Cursor and 8 for x and y, 16 bytes in all.
std::uint64_t size_of(const TransportMessage& m) {
  return kIndex +
         std::visit(
             Overloaded{
                 [](const msg::Video& v) { return size_of(v.packet); },
                 [](const msg::Control& c) { return size_of(c.message); },
                 [](const msg::Input& i) { return size_of(i.event); },
                 [](const msg::Clipboard& c) -> std::uint64_t { return kCount + c.text.size(); },
                 [](const msg::ClipboardImage& c) -> std::uint64_t {
                   return kCount + c.png.size();
                 },
                 [](const msg::FileOffer& f) -> std::uint64_t {
                   return 8 + kCount + f.name.size() + 8;
                 },
                 [](const msg::FileChunk& f) -> std::uint64_t {
                   return 8 + kCount + f.data.size();
                 },
                 [](const msg::FileEnd&) -> std::uint64_t { return 8; },
                 [](const msg::FileCancel&) -> std::uint64_t { return 8; },
                 [](const msg::Ping&) -> std::uint64_t { return 8; },
                 [](const msg::Pong&) -> std::uint64_t { return 8; },
                 [](const msg::Auth& a) -> std::uint64_t { return kCount + a.password.size(); },
                 [](const msg::AuthResult&) -> std::uint64_t { return 1; },
                 [](const msg::SetStreamParams&) -> std::uint64_t { return 1 + 4 + 4; },
                 [](const msg::QualityPreset&) -> std::uint64_t { return 4; },
             },
             m);
}

// Writers.

void write(wire::Writer& w, const MonitorInfo& m) {
  // The order of these calls is the wire format. Nothing in the bytes names a field, so swapping
  // two of the same width here but not in read_monitor_info would still decode, with the values
  // exchanged.
  w.u32(m.id);
  w.string(m.name);
  w.i32(m.x);
  w.i32(m.y);
  w.u32(m.width);
  w.u32(m.height);
  w.boolean(m.is_primary);
}

// The image sits between the codec and the fixed fields, so where the timestamp starts depends on
// the image's length. Behind Video's index these bytes must equal what make_video_message builds.
void write(wire::Writer& w, const EncodedVideoPacket& p) {
  w.u32(static_cast<std::uint32_t>(p.codec));
  w.bytes(p.data);
  w.u64(p.timestamp_ms);
  w.boolean(p.is_keyframe);
  w.f32(p.dirty_ratio);
  w.u32(p.crop_x);
  w.u32(p.crop_y);
  w.u32(p.crop_width);
  w.u32(p.crop_height);
  w.u32(p.full_width);
  w.u32(p.full_height);
}

void write(wire::Writer& w, const ControlMessage& c) {
  // The index goes out before the fields because read_control_message picks its case by it.
  w.u32(static_cast<std::uint32_t>(c.index()));
  std::visit(Overloaded{
                 [&](const control::EncoderReady& e) {
                   w.string(e.codec);
                   w.u32(e.width);
                   w.u32(e.height);
                   w.boolean(e.hardware);
                 },
                 [&](const control::Cursor& p) {
                   w.i32(p.x);
                   w.i32(p.y);
                 },
                 [&](const control::MonitorList& l) {
                   // read_monitor_list loops by this count, so it has to precede the monitors; an
                   // empty list writes 0 and nothing after it.
                   w.u64(l.monitors.size());
                   for (const auto& m : l.monitors) write(w, m);
                 },
                 [](const control::Heartbeat&) {},
             },
             c);
}

void write(wire::Writer& w, const InputEvent& e) {
  w.u32(static_cast<std::uint32_t>(e.index()));
  std::visit(Overloaded{
                 [&](const input::MouseMove& m) {
                   w.i32(m.x);
                   w.i32(m.y);
                 },
                 [&](const input::MouseButton& b) {
                   w.u8(b.button);
                   w.boolean(b.pressed);
                 },
                 [&](const input::MouseWheel& m) { w.i32(m.delta); },
                 [&](const input::Key& k) {
                   w.string(k.code);
                   w.boolean(k.pressed);
                   w.u32(k.modifiers);
                 },
                 [&](const input::SwitchMonitor& s) { w.u32(s.monitor_id); },
             },
             e);
}

// A nested variant writes its own index right after this one: a Control holding a Cursor starts
// with 1, 1 and an Input holding a Key with 2, 3.
void write(wire::Writer& w, const TransportMessage& m) {
  w.u32(static_cast<std::uint32_t>(m.index()));
  std::visit(Overloaded{
                 [&](const msg::Video& v) { write(w, v.packet); },
                 [&](const msg::Control& c) { write(w, c.message); },
                 [&](const msg::Input& i) { write(w, i.event); },
                 [&](const msg::Clipboard& c) { w.string(c.text); },
                 [&](const msg::ClipboardImage& c) { w.bytes(c.png); },
                 [&](const msg::FileOffer& f) {
                   w.u64(f.transfer_id);
                   w.string(f.name);
                   w.u64(f.size);
                 },
                 [&](const msg::FileChunk& f) {
                   w.u64(f.transfer_id);
                   w.bytes(f.data);
                 },
                 [&](const msg::FileEnd& f) { w.u64(f.transfer_id); },
                 [&](const msg::FileCancel& f) { w.u64(f.transfer_id); },
                 [&](const msg::Ping& p) { w.u64(p.timestamp_ms); },
                 [&](const msg::Pong& p) { w.u64(p.timestamp_ms); },
                 [&](const msg::Auth& a) { w.string(a.password); },
                 [&](const msg::AuthResult& a) { w.boolean(a.accepted); },
                 [&](const msg::SetStreamParams& s) {
                   w.boolean(s.active);
                   w.u32(s.max_dim);
                   w.u32(s.quality);
                 },
                 [&](const msg::QualityPreset& q) { w.u32(q.max_dim); },
             },
             m);
}

// Picks the size_of and write overloads by T. Overloads for a new std::variant type must be
// declared above this template, since argument-dependent lookup on a variant reaches the
// namespaces of its alternatives, not pellox itself.
template <class T>
std::vector<std::uint8_t> encode(const T& value) {
  wire::Writer w(static_cast<std::size_t>(size_of(value)));
  write(w, value);
  return w.take();
}

// Readers. TRY unwraps one read or hands its failure up.

#define PELLOX_TRY(var, expr)                                \
  auto var##_result = (expr);                                \
  if (!var##_result) {                                       \
    return std::unexpected(std::move(var##_result.error())); \
  }                                                          \
  auto var = std::move(*var##_result)

// Reads in the order write emitted. PELLOX_TRY declares two variables and may return, so it needs
// a block of its own: it can't be the body of an unbraced `if`, and a switch case using it needs
// braces.
std::expected<MonitorInfo, WireError> read_monitor_info(wire::Reader& r) {
  MonitorInfo m;
  PELLOX_TRY(id, r.u32());
  PELLOX_TRY(name, r.string());
  PELLOX_TRY(x, r.i32());
  PELLOX_TRY(y, r.i32());
  PELLOX_TRY(width, r.u32());
  PELLOX_TRY(height, r.u32());
  PELLOX_TRY(primary, r.boolean());
  m.id = id;
  m.name = std::move(name);
  m.x = x;
  m.y = y;
  m.width = width;
  m.height = height;
  m.is_primary = primary;
  return m;
}

std::expected<std::vector<MonitorInfo>, WireError> read_monitor_list(wire::Reader& r) {
  PELLOX_TRY(count, r.u64());
  std::vector<MonitorInfo> list;
  // The count comes from the bytes being decoded, so it only hints at the reservation, capped at
  // kMaxListReserveBytes of MonitorInfo objects. A huge count thus can't claim memory up front; a
  // longer list that really is there grows through push_back.
  list.reserve(static_cast<std::size_t>(
      std::min<std::uint64_t>(count, wire::kMaxListReserveBytes / sizeof(MonitorInfo))));
  // The first monitor that fails to read ends the loop and the whole list is dropped with its
  // error.
  for (std::uint64_t i = 0; i < count; ++i) {
    PELLOX_TRY(m, read_monitor_info(r));
    list.push_back(std::move(m));
  }
  return list;
}

// `data` is a span into the bytes the reader runs over, so the result must not outlive them.
std::expected<EncodedVideoPacketView, WireError> read_video_packet_view(wire::Reader& r) {
  EncodedVideoPacketView p;
  PELLOX_TRY(codec, r.variant(kVideoCodecCount));
  PELLOX_TRY(data, r.byte_view());
  PELLOX_TRY(timestamp, r.u64());
  PELLOX_TRY(keyframe, r.boolean());
  PELLOX_TRY(dirty, r.f32());
  PELLOX_TRY(crop_x, r.u32());
  PELLOX_TRY(crop_y, r.u32());
  PELLOX_TRY(crop_width, r.u32());
  PELLOX_TRY(crop_height, r.u32());
  PELLOX_TRY(full_width, r.u32());
  PELLOX_TRY(full_height, r.u32());
  // The cast can't produce an unnamed codec, because r.variant refused an index of
  // kVideoCodecCount or more; a new codec has to raise that constant as well.
  p.codec = static_cast<VideoCodec>(codec);
  p.data = data;
  p.timestamp_ms = timestamp;
  p.is_keyframe = keyframe;
  p.dirty_ratio = dirty;
  p.crop_x = crop_x;
  p.crop_y = crop_y;
  p.crop_width = crop_width;
  p.crop_height = crop_height;
  p.full_width = full_width;
  p.full_height = full_height;
  return p;
}

// Goes through the view so that the packet's layout is read in one place.
std::expected<EncodedVideoPacket, WireError> read_video_packet(wire::Reader& r) {
  PELLOX_TRY(view, read_video_packet_view(r));
  EncodedVideoPacket p;
  p.codec = view.codec;
  // The one copy of the image, which makes the packet independent of the received bytes.
  p.data.assign(view.data.begin(), view.data.end());
  p.timestamp_ms = view.timestamp_ms;
  p.is_keyframe = view.is_keyframe;
  p.dirty_ratio = view.dirty_ratio;
  p.crop_x = view.crop_x;
  p.crop_y = view.crop_y;
  p.crop_width = view.crop_width;
  p.crop_height = view.crop_height;
  p.full_width = view.full_width;
  p.full_height = view.full_height;
  return p;
}

// The case numbers are the positions in ControlMessage. r.variant has already refused an index of
// 4 or more, so `default` stands for 3, Heartbeat.
std::expected<ControlMessage, WireError> read_control_message(wire::Reader& r) {
  PELLOX_TRY(index, r.variant(std::variant_size_v<ControlMessage>));
  switch (index) {
    case 0: {
      PELLOX_TRY(codec, r.string());
      PELLOX_TRY(width, r.u32());
      PELLOX_TRY(height, r.u32());
      PELLOX_TRY(hardware, r.boolean());
      return control::EncoderReady{std::move(codec), width, height, hardware};
    }
    case 1: {
      PELLOX_TRY(x, r.i32());
      PELLOX_TRY(y, r.i32());
      return control::Cursor{x, y};
    }
    case 2: {
      PELLOX_TRY(list, read_monitor_list(r));
      return control::MonitorList{std::move(list)};
    }
    default:
      return control::Heartbeat{};
  }
}

std::expected<InputEvent, WireError> read_input_event(wire::Reader& r) {
  PELLOX_TRY(index, r.variant(std::variant_size_v<InputEvent>));
  switch (index) {
    case 0: {
      PELLOX_TRY(x, r.i32());
      PELLOX_TRY(y, r.i32());
      return input::MouseMove{x, y};
    }
    case 1: {
      PELLOX_TRY(button, r.u8());
      PELLOX_TRY(pressed, r.boolean());
      return input::MouseButton{button, pressed};
    }
    case 2: {
      PELLOX_TRY(delta, r.i32());
      return input::MouseWheel{delta};
    }
    case 3: {
      PELLOX_TRY(code, r.string());
      PELLOX_TRY(pressed, r.boolean());
      PELLOX_TRY(modifiers, r.u32());
      return input::Key{std::move(code), pressed, modifiers};
    }
    // Index 4, the last one r.variant lets through. An alternative appended to InputEvent needs
    // its own case, or it would be read as a SwitchMonitor without the compiler objecting.
    default: {
      PELLOX_TRY(id, r.u32());
      return input::SwitchMonitor{id};
    }
  }
}

// Reads the outer index, then lets the nested readers consume theirs from the same Reader, which
// keeps the position between them.
std::expected<TransportMessage, WireError> read_transport_message(wire::Reader& r) {
  PELLOX_TRY(index, r.variant(std::variant_size_v<TransportMessage>));
  switch (index) {
    case 0: {
      PELLOX_TRY(packet, read_video_packet(r));
      return msg::Video{std::move(packet)};
    }
    case 1: {
      PELLOX_TRY(control, read_control_message(r));
      return msg::Control{std::move(control)};
    }
    case 2: {
      PELLOX_TRY(event, read_input_event(r));
      return msg::Input{std::move(event)};
    }
    case 3: {
      PELLOX_TRY(text, r.string());
      return msg::Clipboard{std::move(text)};
    }
    case 4: {
      PELLOX_TRY(png, r.bytes());
      return msg::ClipboardImage{std::move(png)};
    }
    case 5: {
      PELLOX_TRY(id, r.u64());
      PELLOX_TRY(name, r.string());
      PELLOX_TRY(size, r.u64());
      return msg::FileOffer{id, std::move(name), size};
    }
    case 6: {
      PELLOX_TRY(id, r.u64());
      PELLOX_TRY(data, r.bytes());
      return msg::FileChunk{id, std::move(data)};
    }
    case 7: {
      PELLOX_TRY(id, r.u64());
      return msg::FileEnd{id};
    }
    case 8: {
      PELLOX_TRY(id, r.u64());
      return msg::FileCancel{id};
    }
    case 9: {
      PELLOX_TRY(ts, r.u64());
      return msg::Ping{ts};
    }
    case 10: {
      PELLOX_TRY(ts, r.u64());
      return msg::Pong{ts};
    }
    case 11: {
      PELLOX_TRY(password, r.string());
      return msg::Auth{std::move(password)};
    }
    case 12: {
      PELLOX_TRY(accepted, r.boolean());
      return msg::AuthResult{accepted};
    }
    case 13: {
      PELLOX_TRY(active, r.boolean());
      PELLOX_TRY(max_dim, r.u32());
      PELLOX_TRY(quality, r.u32());
      return msg::SetStreamParams{active, max_dim, quality};
    }
    // Index 14, the last of the fifteen alternatives. A message appended to TransportMessage needs
    // a case before this one, or its bytes would be taken for a QualityPreset.
    default: {
      PELLOX_TRY(max_dim, r.u32());
      return msg::QualityPreset{max_dim};
    }
  }
}

std::expected<EncodedVideoPacketView, WireError> read_video_message_view(wire::Reader& r) {
  // Video is index 0: any other index fails as one past a one-variant enumeration.
  PELLOX_TRY(index, r.variant(1));
  (void)index;
  return read_video_packet_view(r);
}

#undef PELLOX_TRY

// T is named by the caller because it can't be deduced from the arguments. The Reader lives just
// for this call, so a view in the result relies on `bytes`, not on the Reader.
template <class T, class F>
std::expected<T, WireError> decode(std::span<const std::uint8_t> bytes, F read) {
  wire::Reader r(bytes);
  return read(r);
}

}  // namespace

std::vector<std::uint8_t> encode_transport_message(const TransportMessage& message) {
  return encode(message);
}

// Gives the encoded length without encoding, so size_of has to match what write emits exactly.
std::uint64_t transport_message_size(const TransportMessage& message) { return size_of(message); }

std::expected<TransportMessage, WireError> decode_transport_message(
    std::span<const std::uint8_t> bytes) {
  return decode<TransportMessage>(bytes, read_transport_message);
}

// Looks at the leading index alone: fewer than 4 bytes give false, and true says nothing about the
// rest, which may still fail to decode.
bool is_video_message(std::span<const std::uint8_t> bytes) {
  wire::Reader r(bytes);
  const auto index = r.u32();
  return index && *index == 0;
}

// Avoids the image copy that decode_transport_message makes; the caller keeps `bytes` alive while
// using the view.
std::expected<EncodedVideoPacketView, WireError> decode_video_message_view(
    std::span<const std::uint8_t> bytes) {
  return decode<EncodedVideoPacketView>(bytes, read_video_message_view);
}

// Starts at the ControlMessage's own index, without the one that msg::Control puts in front, so
// decode_transport_message would misread these bytes.
std::vector<std::uint8_t> encode_control_message(const ControlMessage& message) {
  return encode(message);
}

std::expected<ControlMessage, WireError> decode_control_message(
    std::span<const std::uint8_t> bytes) {
  return decode<ControlMessage>(bytes, read_control_message);
}

// The bare packet, 4 bytes shorter than the same packet as a Video message: 149 against 153 for a
// 100-byte image.
std::vector<std::uint8_t> encode_video_packet(const EncodedVideoPacket& packet) {
  return encode(packet);
}

std::expected<EncodedVideoPacket, WireError> decode_video_packet(
    std::span<const std::uint8_t> bytes) {
  return decode<EncodedVideoPacket>(bytes, read_video_packet);
}

// As with control messages, the outer index of msg::Input is absent, so decode_input_event is the
// counterpart.
std::vector<std::uint8_t> encode_input_event(const InputEvent& event) { return encode(event); }

std::expected<InputEvent, WireError> decode_input_event(std::span<const std::uint8_t> bytes) {
  return decode<InputEvent>(bytes, read_input_event);
}

std::vector<std::uint8_t> encode_monitor_info(const MonitorInfo& monitor) {
  return encode(monitor);
}

std::expected<MonitorInfo, WireError> decode_monitor_info(std::span<const std::uint8_t> bytes) {
  return decode<MonitorInfo>(bytes, read_monitor_info);
}

// Expects the bytes to begin at the u64 count. The output of encode_control_message doesn't fit,
// because there the MonitorList index, 2, comes first.
std::expected<std::vector<MonitorInfo>, WireError> decode_monitor_list(
    std::span<const std::uint8_t> bytes) {
  return decode<std::vector<MonitorInfo>>(bytes, read_monitor_list);
}

}  // namespace pellox
