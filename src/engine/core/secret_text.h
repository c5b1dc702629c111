// A password (or other secret text) held so that its bytes are wiped when
// it goes: on the heap in a buffer of its own, never copied, wiped on
// destruction and on move-assignment. A move hands over the buffer itself,
// so no short-string buffer keeps a stray copy.
//
// Taking text from a std::string wipes the string's bytes as well.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace pellox {

class SecretText {
 public:
  SecretText() = default;
  // Takes the bytes of `source` and wipes them there.
  static SecretText take(std::string& source);
  static SecretText take(std::string&& source) { return take(source); }

  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText();

  std::string_view view() const { return {bytes_.get(), size_}; }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }

 private:
  void wipe() noexcept;

  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
};

// Wipes the bytes a std::string holds (its whole buffer, the short-string
// one included) and empties it.
void wipe_string(std::string& text) noexcept;

}  // namespace pellox
