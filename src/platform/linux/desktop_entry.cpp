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

namespace {

// Splits an unescaped Exec value into its arguments, dropping field codes.
class ExecSplitter {
 public:
  explicit ExecSplitter(std::string value) : value_(std::move(value)) {}

  std::optional<std::vector<std::string>> split() {
    std::vector<std::string> arguments;
    while (i_ < value_.size()) {
      if (value_[i_] == ' ') {
        ++i_;
        continue;
      }
      const bool is_quoted = value_[i_] == '"';
      std::optional<std::string> argument = is_quoted ? quoted() : bare();
      if (!argument) return std::nullopt;
      // A bare argument of nothing but field codes is dropped with them.
      if (is_quoted || !argument->empty()) arguments.push_back(std::move(*argument));
    }
    return arguments;
  }

 private:
  // A quoted argument from its opening quote through the closing one.
  std::optional<std::string> quoted() {
    std::string argument;
    ++i_;
    while (i_ < value_.size()) {
      const char c = value_[i_];
      if (c == '"') {
        ++i_;
        if (i_ < value_.size() && value_[i_] != ' ') return std::nullopt;
        return argument;
      }
      if (c == '\\' && i_ + 1 < value_.size() &&
          kQuotedEscapes.find(value_[i_ + 1]) != std::string_view::npos) {
        argument += value_[i_ + 1];
        i_ += 2;
      } else if (c == '%') {
        take_percent(argument);
      } else {
        argument += c;
        ++i_;
      }
    }
    return std::nullopt;  // never closed
  }

  // An unquoted argument up to the next space; a quote inside one is an error.
  std::optional<std::string> bare() {
    std::string argument;
    while (i_ < value_.size() && value_[i_] != ' ') {
      if (value_[i_] == '%') {
        take_percent(argument);
      } else if (value_[i_] == '"') {
        return std::nullopt;
      } else {
        argument += value_[i_++];
      }
    }
    return argument;
  }

  // "%%" is a percent sign, a lone '%' at the end stays, "%x" is a field code
  // and is dropped.
  void take_percent(std::string& argument) {
    if (i_ + 1 < value_.size()) {
      if (value_[i_ + 1] == '%') argument += '%';
      i_ += 2;
      return;
    }
    argument += '%';
    ++i_;
  }

  std::string value_;
  std::size_t i_ = 0;
};

}  // namespace

std::optional<std::vector<std::string>> parse_exec(std::string_view raw_value) {
  return ExecSplitter(unescape_string_value(raw_value)).split();
}

}  // namespace pellox::desktop_entry
