#include "engine/secure/secure_frame_reader.h"

#include <algorithm>
#include <utility>

#include "engine/secure/aead.h"
#include "engine/secure/secure_frame.h"

namespace pellox {

std::span<std::uint8_t> SecureFrameReader::next_buffer() {
  if (broken_ || message_ready_) {
    return {};
  }
  if (in_body_) {
    return std::span(frame_).first(frame_size_).subspan(frame_filled_);
  }
  return std::span(length_).subspan(length_filled_);
}

FrameReadStep SecureFrameReader::commit(std::size_t count, const TransportState& transport,
                                        std::size_t max_message_size) {
  if (broken_) {
    return FrameReadStep::Failed;
  }
  if (message_ready_) {
    return FrameReadStep::MessageReady;
  }
  if (!in_body_) {
    length_filled_ += count;
    return length_filled_ < length_.size() ? FrameReadStep::NeedMore
                                           : start_frame(max_message_size);
  }
  frame_filled_ += count;
  return frame_filled_ < frame_size_ ? FrameReadStep::NeedMore : finish_frame(transport);
}

FrameReadStep SecureFrameReader::start_frame(std::size_t max_message_size) {
  const std::uint32_t size = decode_frame_length(length_);
  length_filled_ = 0;
  if (size == 0 || size > MAX_SECURE_FRAME_LEN) {
    return fail("invalid secure frame length", true);
  }
  // A genuine frame of N bytes carries N - 17 bytes of message.
  const std::size_t chunk = size > 1 + kAeadTagLen ? size - 1 - kAeadTagLen : 0;
  if (chunk > max_message_size - std::min(max_message_size, message_.size())) {
    return fail("secure message too large", true);
  }
  // One body buffer for the reader's life: every byte of it is read before it is used, and
  // fresh memory for each frame costs a page fault per 4 KiB.
  if (frame_.size() < size) frame_.resize(MAX_SECURE_FRAME_LEN);
  frame_size_ = size;
  frame_filled_ = 0;
  in_body_ = true;
  return FrameReadStep::NeedMore;
}

FrameReadStep SecureFrameReader::finish_frame(const TransportState& transport) {
  in_body_ = false;
  const std::span<std::uint8_t> frame = std::span(frame_).first(frame_size_);
  if (frame.size() < kAeadTagLen) {
    return fail("decryption failed", true);
  }
  // Opened in place: the plaintext takes the front of the ciphertext's buffer.
  const std::span<std::uint8_t> plaintext(frame.data(), frame.size() - kAeadTagLen);
  if (!transport.decrypt(recv_nonce_, frame, plaintext)) {
    return fail("decryption failed", true);
  }
  ++recv_nonce_;
  if (plaintext.empty()) {
    message_.clear();
    return fail("empty secure frame", false);
  }
  const bool more = plaintext[0] == kSecureFlagMore;
  if (more && message_.empty()) {
    // Room for a message as long as the last one of several frames, so that joining the chunks
    // does not move the message again and again through fresh memory. The frame check bounds
    // what arrives; the hint only sizes the buffer, within the same bound.
    message_.reserve(std::max(last_joined_size_, 2 * (plaintext.size() - 1)));
  }
  message_.insert(message_.end(), plaintext.begin() + 1, plaintext.end());
  if (more) {
    return FrameReadStep::NeedMore;
  }
  if (message_.size() > plaintext.size() - 1) last_joined_size_ = message_.size();
  message_ready_ = true;
  return FrameReadStep::MessageReady;
}

std::vector<std::uint8_t> SecureFrameReader::take_message() {
  message_ready_ = false;
  return std::exchange(message_, {});
}

FrameReadStep SecureFrameReader::fail(std::string text, bool breaks) {
  failure_ = std::move(text);
  if (breaks) {
    broken_ = true;
    frame_ = {};
    frame_size_ = 0;
    message_ = {};
  }
  return FrameReadStep::Failed;
}

}  // namespace pellox
