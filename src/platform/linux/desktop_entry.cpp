#include "platform/linux/desktop_entry.h"

namespace pellox::desktop_entry {
namespace {

// Characters that a backslash must escape inside a quoted Exec argument.
constexpr std::string_view kQuotedEscapes = "\"`$\\";

std::string escape_string_value(std::string_view value) {
  std::string out;
  for (const char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string unescape_string_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        out += '\\';
        out += value[i];
    }
  }
  return out;
}

std::string_view trim_blanks(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

std::string quote_exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    if (kQuotedEscapes.find(c) != std::string_view::npos) {
      quoted += '\\';
      quoted += c;
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return escape_string_value(quoted);
}

std::map<std::string, std::string, std::less<>> read_main_group(std::string_view file) {
  std::map<std::string, std::string, std::less<>> keys;
  bool in_main_group = false;
  bool seen_main_group = false;
  while (!file.empty()) {
    const auto line_end = file.find('\n');
    const std::string_view line = trim_blanks(file.substr(0, line_end));
    file.remove_prefix(line_end == std::string_view::npos ? file.size() : line_end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Only the first [Desktop Entry] group counts; a repeated one is ignored.
      in_main_group = line == "[Desktop Entry]" && !seen_main_group;
      seen_main_group = seen_main_group || in_main_group;
      continue;
    }
    if (!in_main_group) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trim_blanks(line.substr(0, equals));
    if (key.empty() || key.find('[') != std::string_view::npos) continue;
    keys.emplace(std::string(key), std::string(trim_blanks(line.substr(equals + 1))));
  }
  return keys;
}

std::optional<std::vector<std::string>> parse_exec(std::string_view raw_value) {
  const std::string value = unescape_string_value(raw_value);
  std::vector<std::string> arguments;
  std::size_t i = 0;
  const std::size_t n = value.size();
  // Handles a '%' at i; answers false when it was a field code (dropped).
  auto take_percent = [&](std::string& argument) {
    if (i + 1 < n && value[i + 1] == '%') {
      argument += '%';
      i += 2;
      return true;
    }
    if (i + 1 < n) {
      i += 2;
      return false;
    }
    argument += '%';
    ++i;
    return true;
  };
  while (i < n) {
    if (value[i] == ' ') {
      ++i;
      continue;
    }
    std::string argument;
    if (value[i] == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        const char c = value[i];
        if (c == '"') {
          closed = true;
          ++i;
          break;
        }
        if (c == '\\' && i + 1 < n && kQuotedEscapes.find(value[i + 1]) != std::string_view::npos) {
          argument += value[i + 1];
          i += 2;
        } else if (c == '%') {
          take_percent(argument);
        } else {
          argument += c;
          ++i;
        }
      }
      if (!closed || (i < n && value[i] != ' ')) return std::nullopt;
      arguments.push_back(std::move(argument));
      continue;
    }
    bool has_content = false;
    while (i < n && value[i] != ' ') {
      if (value[i] == '%') {
        has_content = take_percent(argument) || has_content;
      } else {
        if (value[i] == '"') return std::nullopt;
        argument += value[i++];
        has_content = true;
      }
    }
    if (has_content) arguments.push_back(std::move(argument));
  }
  return arguments;
}

}  // namespace pellox::desktop_entry
