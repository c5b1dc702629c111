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
    return std::span(frame_).subspan(frame_filled_);
  }
  return std::span(length_).subspan(length_filled_);
}

FrameReadStep SecureFrameReader::commit(std::size_t count, const TransportState& transport,
                                        std::size_t max_message_size) {
  if (broken_) {
    return FrameReadStep::failed;
  }
  if (message_ready_) {
    return FrameReadStep::message_ready;
  }
  if (!in_body_) {
    length_filled_ += count;
    return length_filled_ < length_.size() ? FrameReadStep::need_more
                                           : start_frame(max_message_size);
  }
  frame_filled_ += count;
  return frame_filled_ < frame_.size() ? FrameReadStep::need_more : finish_frame(transport);
}

FrameReadStep SecureFrameReader::start_frame(std::size_t max_message_size) {
  const std::uint32_t size = decode_frame_length(length_);
  length_filled_ = 0;
  if (size == 0 || size > MAX_SECURE_FRAME_LEN) {
    return fail("invalid secure frame length", true);
  }
  // A genuine frame of N bytes carries N - 17 bytes of message.
  const std::size_t chunk = size > 1 + AEAD_TAG_LEN ? size - 1 - AEAD_TAG_LEN : 0;
  if (chunk > max_message_size - std::min(max_message_size, message_.size())) {
    return fail("secure message too large", true);
  }
  frame_ = std::vector<std::uint8_t>(size);
  frame_filled_ = 0;
  in_body_ = true;
  return FrameReadStep::need_more;
}

FrameReadStep SecureFrameReader::finish_frame(const TransportState& transport) {
  in_body_ = false;
  std::vector<std::uint8_t> frame = std::exchange(frame_, {});
  if (frame.size() < AEAD_TAG_LEN) {
    return fail("decryption failed", true);
  }
  // Opened in place: the plaintext takes the front of the ciphertext's buffer.
  const std::span<std::uint8_t> plaintext(frame.data(), frame.size() - AEAD_TAG_LEN);
  if (!transport.decrypt(recv_nonce_, frame, plaintext)) {
    return fail("decryption failed", true);
  }
  ++recv_nonce_;
  if (plaintext.empty()) {
    message_.clear();
    return fail("empty secure frame", false);
  }
  message_.insert(message_.end(), plaintext.begin() + 1, plaintext.end());
  if (plaintext[0] == SECURE_FLAG_MORE) {
    return FrameReadStep::need_more;
  }
  message_ready_ = true;
  return FrameReadStep::message_ready;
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
    message_ = {};
  }
  return FrameReadStep::failed;
}

}  // namespace pellox
