/*
 * Keeps the whole clipboard in one variant, so storing text drops an image and the reverse, and
 * monostate stands for empty. The read and write overrides count the call first and only then look
 * at the failing flag. The test's own copy_text, copy_png, clear, text and png bypass both the
 * flag and the counters. One mutex guards the content, the flag and the counters.
 */
#include "fake_clipboard.h"

namespace pellox::test {

std::expected<std::string, std::string> FakeClipboard::read_text() {
  std::lock_guard lock(mutex_);
  // Counted and announced before the outcome is known, so a failing read, or one that finds an
  // image, still counts towards wait_for_text_reads.
  ++text_reads_;
  changed_.notify_all();
  if (failing_) return std::unexpected("the clipboard cannot be opened");
  if (const auto* text = std::get_if<std::string>(&content_)) return *text;
  return std::unexpected("the clipboard holds no text");
}

std::expected<std::vector<std::uint8_t>, std::string> FakeClipboard::read_png() {
  std::lock_guard lock(mutex_);
  ++png_reads_;
  if (failing_) return std::unexpected("the clipboard cannot be opened");
  if (const auto* png = std::get_if<std::vector<std::uint8_t>>(&content_)) return *png;
  return std::unexpected("the clipboard holds no image");
}

std::expected<void, std::string> FakeClipboard::write_text(std::string text) {
  std::lock_guard lock(mutex_);
  ++writes_;
  // A refused write has been counted but leaves the previous content in place.
  if (failing_) return std::unexpected("the clipboard cannot be opened");
  content_ = std::move(text);
  return {};
}

std::expected<void, std::string> FakeClipboard::write_png(std::vector<std::uint8_t> png) {
  std::lock_guard lock(mutex_);
  ++writes_;
  if (failing_) return std::unexpected("the clipboard cannot be opened");
  content_ = std::move(png);
  return {};
}

void FakeClipboard::copy_text(std::string text) {
  std::lock_guard lock(mutex_);
  content_ = std::move(text);
}

void FakeClipboard::copy_png(std::vector<std::uint8_t> png) {
  std::lock_guard lock(mutex_);
  content_ = std::move(png);
}

void FakeClipboard::clear() {
  std::lock_guard lock(mutex_);
  content_ = std::monostate{};
}

void FakeClipboard::set_failing(bool failing) {
  std::lock_guard lock(mutex_);
  failing_ = failing;
}

std::optional<std::string> FakeClipboard::text() const {
  std::lock_guard lock(mutex_);
  if (const auto* text = std::get_if<std::string>(&content_)) return *text;
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> FakeClipboard::png() const {
  std::lock_guard lock(mutex_);
  if (const auto* png = std::get_if<std::vector<std::uint8_t>>(&content_)) return *png;
  return std::nullopt;
}

int FakeClipboard::text_reads() const {
  std::lock_guard lock(mutex_);
  return text_reads_;
}

int FakeClipboard::png_reads() const {
  std::lock_guard lock(mutex_);
  return png_reads_;
}

int FakeClipboard::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

bool FakeClipboard::wait_for_text_reads(int count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The condition is tested before blocking, so earlier reads count: with three reads done, a
  // count of 2 returns true at once. The wait releases the mutex, which lets read_text get in.
  return changed_.wait_for(lock, limit, [&] { return text_reads_ >= count; });
}

}  // namespace pellox::test
