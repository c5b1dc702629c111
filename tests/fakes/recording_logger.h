// A Logger that keeps every line, for tests. Safe from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/logger.h"

namespace pellox {

class RecordingLogger : public Logger {
 public:
  void info(std::string_view line) override;
  void error(std::string_view line) override;

  // Progress lines, failure lines, and both in the order written.
  std::vector<std::string> info_lines() const;
  std::vector<std::string> error_lines() const;
  std::vector<std::string> lines() const;
  // Whether some line (either kind) contains `text`.
  bool has_line_containing(std::string_view text) const;
  // Waits at most `timeout` for a line containing `text`; whether one came.
  bool wait_for_line_containing(std::string_view text, std::chrono::milliseconds timeout) const;

 private:
  struct Line {
    bool error;
    std::string text;
  };
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

// The progress lines (failure lines) so far, each ended by a newline, as a
// console would have shown them.
std::string console_text(const RecordingLogger& log);
std::string error_text(const RecordingLogger& log);

}  // namespace pellox
