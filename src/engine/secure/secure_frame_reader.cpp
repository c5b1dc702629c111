#include "engine/secure/secure_frame_reader.h"

#include <algorithm>
#include <cstring>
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
    const std::size_t joined = joined_taken_ ? 0 : message_.size();
    if (chunk > max_message_size - std::min(max_message_size, joined)) {
      return fail("secure message too large", true);
    }
    if (kept < kFrameLengthSize + size) {
      return FrameReadStep::NeedMore;
    }
    const std::span<std::uint8_t> frame(input_.data() + begin_ + kFrameLengthSize, size);
    begin_ += kFrameLengthSize + size;
    if (const FrameReadStep step = open_frame(frame, transport); step != FrameReadStep::NeedMore) {
      return step;
    }
  }
}

FrameReadStep SecureFrameReader::open_frame(std::span<std::uint8_t> frame,
                                            const TransportState& transport) {
  if (frame.size() < kAeadTagLen) {
    return fail("decryption failed", true);
  }
  // Opened in place: the plaintext takes the front of the ciphertext's buffer.
  const std::span<std::uint8_t> plaintext(frame.data(), frame.size() - kAeadTagLen);
  if (!transport.decrypt(recv_nonce_, frame, plaintext)) {
    return fail("decryption failed", true);
  }
  ++recv_nonce_;
  if (std::exchange(joined_taken_, false)) message_.clear();
  if (plaintext.empty()) {
    message_.clear();
    return fail("empty secure frame", false);
  }
  const bool more = plaintext[0] == kSecureFlagMore;
  if (!more && message_.empty()) {
    // A message of one frame is handed out where it was opened.
    ready_ = plaintext.subspan(1);
    message_ready_ = true;
    return FrameReadStep::MessageReady;
  }
  if (more && message_.empty()) {
    // The buffer is kept from message to message, as fresh memory costs a page fault per 4 KiB,
    // but not at the size of one far longer than the last.
    if (message_.capacity() > 4 * std::max(last_joined_size_, SECURE_CHUNK_SIZE)) message_ = {};
    // Room for a message as long as the last one of several frames, so that joining the chunks
    // does not move the message again and again. The frame check bounds what arrives; the hint
    // only sizes the buffer, within the same bound.
    message_.reserve(std::max(last_joined_size_, 2 * (plaintext.size() - 1)));
  }
  message_.insert(message_.end(), plaintext.begin() + 1, plaintext.end());
  if (more) {
    return FrameReadStep::NeedMore;
  }
  last_joined_size_ = message_.size();
  ready_ = message_;
  message_ready_ = true;
  return FrameReadStep::MessageReady;
}

std::span<const std::uint8_t> SecureFrameReader::take_message() {
  message_ready_ = false;
  joined_taken_ = true;
  return std::exchange(ready_, {});
}

FrameReadStep SecureFrameReader::fail(std::string text, bool breaks) {
  failure_ = std::move(text);
  if (breaks) {
    broken_ = true;
    input_ = {};
    begin_ = end_ = 0;
    message_ = {};
    ready_ = {};
  }
  return FrameReadStep::Failed;
}

}  // namespace pellox
