/*
 * Parses semantic versions by cutting the text from the back: build metadata, then pre-release,
 * then the three numbers. The comparison relies on rules the parser enforces, namely non-empty
 * identifiers and numeric ones without leading zeros, so versions built by hand must keep them
 * too.
 */
#include "app/updater/semantic_version.h"

#include <algorithm>
#include <charconv>

namespace pellox {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for an empty text as well, so callers must rule that out first.
bool all_digits(std::string_view text) {
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// A numeric identifier: digits without a leading zero (a lone "0" is fine),
// within 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || !all_digits(text)) return std::nullopt;
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  std::uint64_t value = 0;
  // from_chars reports an error above 18446744073709551615 instead of wrapping around.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits on '.'; every part must be a non-empty run of identifier characters.
std::optional<std::vector<std::string>> split_identifiers(std::string_view text) {
  std::vector<std::string> parts;
  // "rc.1" gives "rc" and "1". An empty text, "rc." and "rc..1" each reach an empty part and are
  // refused.
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty()) return std::nullopt;
    for (char c : part) {
      if (!is_identifier_char(c)) return std::nullopt;
    }
    parts.emplace_back(part);
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // Both are free of leading zeros, so the longer one is the larger number.
    if (a.size() != b.size()) return a.size() <=> b.size();
    // At equal length, digit order is number order. "9" and "10" were already settled by length,
    // where comparing characters would put "10" first.
    return a.compare(b) <=> 0;
  }
  if (a_numeric != b_numeric)
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // Build metadata goes first because it may contain dashes: in "1.2.3+a-b" the dash must not be
  // taken for the start of a pre-release.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    if (!split_identifiers(build)) return std::nullopt;
    version.build = std::string(build);
    text = text.substr(0, plus);
  }
  // Only the first dash separates, so "1.0.0-a-b" has the single identifier "a-b".
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = split_identifiers(text.substr(dash + 1));
    if (!pre) return std::nullopt;
    // Digit-only identifiers must be valid numbers, so "-01" is refused. Build metadata has no
    // such rule, and "+001" passes.
    for (const std::string& identifier : *pre) {
      if (all_digits(identifier) && !parse_number(identifier)) return std::nullopt;
    }
    version.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* const fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const auto number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *fields[i] = *number;
    text.remove_prefix(i < 2 ? dot + 1 : dot);
  }
  return version;
}

std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // A release outranks every pre-release of the same numbers.
    return b.pre_release.size() == a.pre_release.size() ? std::strong_ordering::equal
           : a.pre_release.empty()                      ? std::strong_ordering::greater
                                                        : std::strong_ordering::less;
  }
  // The first differing identifier decides; only a full tie over the shared ones goes on to the
  // count.
  const std::size_t shared = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < shared; ++i) {
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  // "rc" against "rc.1" compares 1 with 2, so the longer list ranks higher.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace pellox
