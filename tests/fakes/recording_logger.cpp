/*
 * Stores progress and failure lines in one list, each tagged with its kind, which keeps their
 * order across both kinds. Readers filter that list under the mutex and return copies, and the
 * console-style text is built from those copies without holding the lock.
 */
#include "recording_logger.h"

#include <thread>

namespace pellox {

void RecordingLogger::info(std::string_view line) {
  const std::lock_guard lock(mutex_);
  lines_.push_back({false, std::string(line)});
}

void RecordingLogger::error(std::string_view line) {
  const std::lock_guard lock(mutex_);
  lines_.push_back({true, std::string(line)});
}

std::vector<std::string> RecordingLogger::info_lines() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const Line& line : lines_) {
    if (!line.error) out.push_back(line.text);
  }
  return out;
}

std::vector<std::string> RecordingLogger::error_lines() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const Line& line : lines_) {
    if (line.error) out.push_back(line.text);
  }
  return out;
}

std::vector<std::string> RecordingLogger::lines() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const Line& line : lines_) out.push_back(line.text);
  return out;
}

bool RecordingLogger::has_line_containing(std::string_view text) const {
  const std::lock_guard lock(mutex_);
  for (const Line& line : lines_) {
    // An empty text matches any line, so it asks whether anything was logged at all.
    if (line.text.find(text) != std::string::npos) return true;
  }
  return false;
}

bool RecordingLogger::wait_for_line_containing(std::string_view text,
                                               std::chrono::milliseconds timeout) const {
  // The deadline is tested after a search, so a zero timeout still looks once. The lock is held
  // just for each search, which lets other threads log during the 5 ms sleeps.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!has_line_containing(text)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Lines "a" and "b" give "a\nb\n"; no lines give an empty string.
std::string console_text(const RecordingLogger& log) {
  std::string text;
  for (const std::string& line : log.info_lines()) text += line + '\n';
  return text;
}

std::string error_text(const RecordingLogger& log) {
  std::string text;
  for (const std::string& line : log.error_lines()) text += line + '\n';
  return text;
}

}  // namespace pellox
