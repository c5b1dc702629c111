#pragma once

// An in-memory clipboard for tests of clipboard synchronisation: holds text, a PNG file or
// nothing, counts reads and writes, and can be made to fail. Safe to share between the
// watcher threads and the test.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/clipboard.h"

namespace pellox::test {

class FakeClipboard final : public Clipboard {
 public:
  std::expected<std::string, std::string> read_text() override;
  std::expected<std::vector<std::uint8_t>, std::string> read_png() override;
  std::expected<void, std::string> write_text(std::string text) override;
  std::expected<void, std::string> write_png(std::vector<std::uint8_t> png) override;

  // What another program puts on the clipboard.
  void copy_text(std::string text);
  void copy_png(std::vector<std::uint8_t> png);
  void clear();
  // While set, every read and write fails.
  void set_failing(bool failing);

  std::optional<std::string> text() const;
  std::optional<std::vector<std::uint8_t>> png() const;
  int text_reads() const;
  int png_reads() const;
  int writes() const;

  // Waits until read_text has been called `count` times in all; answers whether it was.
  bool wait_for_text_reads(int count, std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::variant<std::monostate, std::string, std::vector<std::uint8_t>> content_;
  bool failing_ = false;
  int text_reads_ = 0;
  int png_reads_ = 0;
  int writes_ = 0;
};

}  // namespace pellox::test
