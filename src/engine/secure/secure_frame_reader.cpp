#include "engine/secure/secure_frame_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "engine/secure/aead.h"
#include "engine/secure/secure_frame.h"

namespace pellox {
namespace {

// The most one frame takes on the wire.
constexpr std::size_t kLargestFrame = kFrameLengthSize + MAX_SECURE_FRAME_LEN;
// Room for a few frames, so that one read of a busy stream serves several of them.
constexpr std::size_t kInputSize = 4 * kLargestFrame;

}  // namespace

std::span<std::uint8_t> SecureFrameReader::next_buffer() {
  if (broken_ || message_ready_) {
    return {};
  }
  // One buffer for the reader's life: every byte of it is read before it is used, and fresh
  // memory for each frame costs a page fault per 4 KiB.
  if (input_.empty()) input_.resize(kInputSize);
  if (begin_ == end_) {
    begin_ = end_ = 0;
  } else if (input_.size() - end_ < kLargestFrame) {
    // What is kept is less than a frame (poll() opened every whole one): moved to the front, so
    // the rest of its frame always fits.
    std::memmove(input_.data(), input_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  return std::span(input_).subspan(end_);
}

FrameReadStep SecureFrameReader::commit(std::size_t count, const TransportState& transport,
                                        std::size_t max_message_size) {
  if (!broken_ && !message_ready_) end_ += count;
  return poll(transport, max_message_size);
}

FrameReadStep SecureFrameReader::poll(const TransportState& transport,
                                      std::size_t max_message_size) {
  if (broken_) {
    return FrameReadStep::Failed;
  }
  if (message_ready_) {
    return FrameReadStep::MessageReady;
  }
  for (;;) {
    const std::size_t kept = end_ - begin_;
    if (kept < kFrameLengthSize) {
      return FrameReadStep::NeedMore;
    }
    const std::uint32_t size = decode_frame_length(
        std::span<const std::uint8_t, kFrameLengthSize>(input_.data() + begin_, kFrameLengthSize));
    if (size == 0 || size > MAX_SECURE_FRAME_LEN) {
      return fail("invalid secure frame length", true);
    }
    // A genuine frame of N bytes carries N - 17 bytes of message.
    const std::size_t chunk = size > 1 + kAeadTagLen ? size - 1 - kAeadTagLen : 0;
    const std::size_t joined = message_taken_ ? 0 : message_size_;
    if (chunk > max_message_size - std::min(max_message_size, joined)) {
      return fail("secure message too large", true);
    }
    if (kept < kFrameLengthSize + size) {
      return FrameReadStep::NeedMore;
    }
    const std::span<std::uint8_t> frame(input_.data() + begin_ + kFrameLengthSize, size);
    begin_ += kFrameLengthSize + size;
    if (const FrameReadStep step = open_frame(frame, transport, max_message_size);
        step != FrameReadStep::NeedMore) {
      return step;
    }
  }
}

void SecureFrameReader::reserve_message(std::size_t bytes, std::size_t max_message_size) {
  if (1 + bytes <= message_capacity_) return;
  // Doubled, so that joining a long message copies each byte at most about twice in all; never
  // past the cap, which the frame check holds `bytes` within.
  const std::size_t capacity =
      std::max(1 + bytes, std::min(2 * message_capacity_, 1 + max_message_size));
  // What is joined so far moves with realloc, which can often extend or remap a large block in
  // place instead of holding two copies of it; with nothing joined yet, nothing moves.
  if (message_size_ == 0) message_.reset();
  void* grown = std::realloc(message_.get(), capacity);
  if (grown == nullptr) throw std::bad_alloc();
  (void)message_.release();
  message_.reset(static_cast<std::uint8_t*>(grown));
  message_capacity_ = capacity;
}

FrameReadStep SecureFrameReader::open_frame(std::span<std::uint8_t> frame,
                                            const TransportState& transport,
                                            std::size_t max_message_size) {
  if (frame.size() < kAeadTagLen) {
    return fail("decryption failed", true);
  }
  if (std::exchange(message_taken_, false)) message_size_ = 0;
  const std::size_t plaintext_size = frame.size() - kAeadTagLen;
  const std::size_t chunk = plaintext_size > 0 ? plaintext_size - 1 : 0;
  if (message_size_ == 0) {
    // Kept from message to message, as fresh memory costs a page fault per 4 KiB, but not at the
    // size of one far longer than the last.
    if (message_capacity_ > 1 + 4 * std::max(last_joined_size_, SECURE_CHUNK_SIZE)) {
      message_.reset();
      message_capacity_ = 0;
    }
    // Room for a message as long as the last one of several frames, so that joining the chunks
    // does not move the message again and again. The frame check bounds what arrives; the hint
    // only sizes the buffer, within the same bound.
    reserve_message(std::max(std::min(last_joined_size_, max_message_size), chunk),
                    max_message_size);
  } else {
    reserve_message(message_size_ + chunk, max_message_size);
  }
  // Opened straight after the message so far: the flag lands on the byte before the chunk.
  std::uint8_t* const target = message_.get() + message_size_;
  const std::uint8_t covered = message_size_ > 0 ? *target : 0;
  const bool opened = transport.decrypt(recv_nonce_, frame, std::span(target, plaintext_size));
  const std::uint8_t flag = opened && plaintext_size > 0 ? *target : 0;
  if (message_size_ > 0) *target = covered;
  if (!opened) {
    return fail("decryption failed", true);
  }
  ++recv_nonce_;
  if (plaintext_size == 0) {
    message_size_ = 0;
    return fail("empty secure frame", false);
  }
  const std::size_t first_chunk = message_size_ == 0 ? plaintext_size - 1 : 0;
  message_size_ += plaintext_size - 1;
  if (flag == kSecureFlagMore) {
    return FrameReadStep::NeedMore;
  }
  if (message_size_ > first_chunk) last_joined_size_ = message_size_;
  ready_ = std::span<const std::uint8_t>(message_.get() + 1, message_size_);
  message_ready_ = true;
  return FrameReadStep::MessageReady;
}

std::span<const std::uint8_t> SecureFrameReader::take_message() {
  message_ready_ = false;
  message_taken_ = true;
  return std::exchange(ready_, {});
}

FrameReadStep SecureFrameReader::fail(std::string text, bool breaks) {
  failure_ = std::move(text);
  if (breaks) {
    broken_ = true;
    input_ = {};
    begin_ = end_ = 0;
    message_.reset();
    message_capacity_ = 0;
    message_size_ = 0;
    ready_ = {};
  }
  return FrameReadStep::Failed;
}

}  // namespace pellox
