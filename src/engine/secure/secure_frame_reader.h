// The byte-level side of reading secure messages: it is handed the bytes of
// the stream as they arrive and keeps everything read so far (frames not yet
// opened, earlier chunks of the message), so a read that stops early loses no
// place in the stream. It takes as many bytes as a read brings, up to a few
// frames, so one read serves several frames; what lies beyond the message it
// hands out waits in it for the next one, which poll() opens before the
// stream is read again.
//
// After "decryption failed", "invalid secure frame length" or "secure message
// too large" it is out of step with the stream and stays failed with that text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/secure/frame_length.h"
#include "engine/secure/transport_state.h"

namespace pellox {

enum class FrameReadStep { NeedMore, MessageReady, Failed };

class SecureFrameReader {
 public:
  // Where the next bytes of the stream go: room after those kept. Empty once
  // the reader is broken or a message waits to be taken; call it only after
  // poll() or commit() answered NeedMore.
  std::span<std::uint8_t> next_buffer();

  // Accounts for `count` bytes written at the start of next_buffer(), then
  // opens frames as poll() does. `max_message_size` bounds the reassembled
  // message; a frame that would go beyond it fails before its body is opened.
  FrameReadStep commit(std::size_t count, const TransportState& transport,
                       std::size_t max_message_size);

  // Opens the frames already kept, up to the end of the next message:
  // MessageReady when it is complete, NeedMore when the stream must be read.
  FrameReadStep poll(const TransportState& transport, std::size_t max_message_size);

  // The finished message, a view of the reader's own buffers until
  // next_buffer(), poll() or commit() is called again; the reader starts on
  // the next one.
  std::span<const std::uint8_t> take_message();

  bool broken() const { return broken_; }
  // The text of the last failure.
  const std::string& failure() const { return failure_; }
  std::uint64_t recv_nonce() const { return recv_nonce_; }
  // Bytes held for the message being joined: one more than the cap at most.
  std::size_t message_capacity() const { return message_capacity_; }

 private:
  FrameReadStep fail(std::string text, bool breaks);
  FrameReadStep open_frame(std::span<std::uint8_t> frame, const TransportState& transport,
                           std::size_t max_message_size);

  // Bytes read from the stream: [begin_, end_) are not yet opened.
  std::vector<std::uint8_t> input_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  // Room for `bytes` of message (at most `max_message_size`), keeping what is joined so far;
  // left uninitialised.
  void reserve_message(std::size_t bytes, std::size_t max_message_size);

  // The message being joined, from byte 1 on. Each frame is opened straight into place, its flag
  // over the byte before its chunk (put back afterwards); byte 0 is that room for the first.
  struct FreeBytes {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
  };
  std::unique_ptr<std::uint8_t, FreeBytes> message_;
  std::size_t message_capacity_ = 0;
  std::size_t message_size_ = 0;
  // message_ holds a message already taken; emptied when the next frame is opened.
  bool message_taken_ = false;
  // The size of the last message that came in several frames.
  std::size_t last_joined_size_ = 0;
  // The finished message, in message_.
  std::span<const std::uint8_t> ready_;
  bool message_ready_ = false;
  std::uint64_t recv_nonce_ = 0;
  bool broken_ = false;
  std::string failure_;
};

}  // namespace pellox
