// Splits captured console output into its lines, for tests that check log lines.
#pragma once

#include <string>
#include <vector>

namespace pellox::test {

// The '\n'-terminated lines of `text`; an unterminated tail is not a line yet.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

}  // namespace pellox::test
