// A Video transport message in its wire form, made once per picture and
// shared by every peer's queue it is offered to (a FanOutSink's inner sinks
// included).
//
// VideoMessageBuilder lets the encoder write the picture straight into the
// buffer that goes on the wire: it reserves room for the message around the
// largest picture the encoder may write, and once the encoder has written it,
// fills in the fields before and after it and hands back the unused tail.
// One builder per producing thread; each message it finishes is its own
// buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "engine/wire/shared_bytes.h"
#include "engine/wire/transport_message.h"

namespace pellox {

struct VideoMessage {
  // encode_transport_message(TransportMessage{msg::Video{packet}}), byte for byte.
  SharedBytes bytes;
  bool is_keyframe = false;
};

// The message of `packet`, encoded (its picture copied once, into the message).
VideoMessage make_video_message(const EncodedVideoPacket& packet);

class VideoMessageBuilder {
 public:
  // Where the picture goes: room for `max_picture` bytes inside the message's
  // buffer. Calling it again drops what was reserved before.
  std::span<std::uint8_t> reserve(std::size_t max_picture);
  // The message around the first `picture_size` bytes written into the
  // reserved room, with the other fields of `fields` (its `data` is ignored).
  VideoMessage finish(std::size_t picture_size, const EncodedVideoPacket& fields);

 private:
  struct Free {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
  };
  std::unique_ptr<std::uint8_t, Free> buffer_;
  std::size_t room_ = 0;
};

}  // namespace pellox
