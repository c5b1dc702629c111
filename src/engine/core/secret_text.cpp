/*
 * Moves secret text into a heap buffer of its own, and zeroes bytes before that buffer or the
 * source string lets go of them.
 */
#include "engine/core/secret_text.h"

#include <sodium.h>

#include <cstring>
#include <utility>

namespace pellox {

// Growing to the present capacity does not reallocate, so no unwiped buffer is left behind.
void wipe_string(std::string& text) noexcept {
  // Past size() up to capacity() lie bytes of earlier, longer contents.
  text.resize(text.capacity());
  // Unlike a plain memset, sodium_memzero is not dropped by the optimiser.
  sodium_memzero(text.data(), text.size());
  text.clear();
}

SecretText SecretText::take(std::string& source) {
  SecretText secret;
  secret.size_ = source.size();
  if (secret.size_ > 0) {
    secret.bytes_ = std::make_unique_for_overwrite<char[]>(secret.size_);
    std::memcpy(secret.bytes_.get(), source.data(), secret.size_);
  }
  wipe_string(source);
  return secret;
}

SecretText::SecretText(SecretText&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    // Must come first: assigning bytes_ frees the old buffer without zeroing it.
    wipe();
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

SecretText::~SecretText() { wipe(); }

void SecretText::wipe() noexcept {
  if (bytes_) sodium_memzero(bytes_.get(), size_);
  bytes_.reset();
  size_ = 0;
}

}  // namespace pellox
