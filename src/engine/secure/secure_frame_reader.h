// The byte-level side of reading secure messages: it is handed the bytes of
// the stream as they arrive and keeps everything read so far (length prefix,
// part of a frame, earlier chunks of the message), so a read that stops early
// loses no place in the stream. It never reads ahead of the current frame.
//
// After "decryption failed", "invalid secure frame length" or "secure message
// too large" it is out of step with the stream and stays failed with that text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/secure/frame_length.h"
#include "engine/secure/transport_state.h"

namespace pellox {

enum class FrameReadStep { NeedMore, MessageReady, Failed };

class SecureFrameReader {
 public:
  // Where the next bytes of the stream go: the rest of the current length
  // prefix or frame body. Empty once the reader is broken or a message waits
  // to be taken.
  std::span<std::uint8_t> next_buffer();

  // Accounts for `count` bytes written at the start of next_buffer().
  // `max_message_size` bounds the reassembled message; a frame that would go
  // beyond it fails before its body is read.
  FrameReadStep commit(std::size_t count, const TransportState& transport,
                       std::size_t max_message_size);

  // The finished message; the reader starts on the next one.
  std::vector<std::uint8_t> take_message();

  bool broken() const { return broken_; }
  // The text of the last failure.
  const std::string& failure() const { return failure_; }
  std::uint64_t recv_nonce() const { return recv_nonce_; }

 private:
  FrameReadStep fail(std::string text, bool breaks);
  FrameReadStep start_frame(std::size_t max_message_size);
  FrameReadStep finish_frame(const TransportState& transport);

  std::array<std::uint8_t, kFrameLengthSize> length_{};
  std::size_t length_filled_ = 0;
  bool in_body_ = false;
  // The current frame's body is the first frame_size_ bytes of frame_.
  std::vector<std::uint8_t> frame_;
  std::size_t frame_size_ = 0;
  std::size_t frame_filled_ = 0;
  std::vector<std::uint8_t> message_;
  // The size of the last message that came in several frames.
  std::size_t last_joined_size_ = 0;
  bool message_ready_ = false;
  std::uint64_t recv_nonce_ = 0;
  bool broken_ = false;
  std::string failure_;
};

}  // namespace pellox
