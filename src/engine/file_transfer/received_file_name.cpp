#include "engine/file_transfer/received_file_name.h"

#include <string_view>
#include <utility>

#include "platform/utf8_text.h"

namespace pellox {
namespace {

constexpr std::string_view kForbidden{"\"*/:<>?\\|\0", 10};
constexpr std::string_view kFallbackName = "file";

// The last non-empty piece between separators; "." and ".." count as none.
std::string_view last_component(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  const auto cut = path.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (last == "." || last == "..") return {};
  return last;
}

// The longest prefix of `text` of at most `max_bytes` that ends on a
// character boundary (`text` is valid UTF-8).
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Stem and extension part (with its dot) at the last dot; a name whose only
// dot is its first character has no extension.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

std::string strip_forbidden_file_name_chars(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    if (kForbidden.find(c) == std::string_view::npos) out.push_back(c);
  }
  return out;
}

std::string clean_received_file_name(std::string_view offered) {
  if (!is_valid_utf8(offered)) return std::string(kFallbackName);
  const std::string name =
      numbered_file_name(strip_forbidden_file_name_chars(last_component(offered)), 0);
  if (trim_white_space(name).empty() || name == "." || name == "..") {
    return std::string(kFallbackName);
  }
  return name;
}

std::string numbered_file_name(std::string_view name, std::uint64_t n, std::size_t max_bytes) {
  auto [stem, extension] = split_extension(name);
  std::string number = n == 0 ? std::string() : " (" + std::to_string(n) + ")";
  // An extension too long to keep whole is just part of what gets shortened.
  if (number.size() + extension.size() >= max_bytes / 2) {
    stem = name;
    extension = {};
  }
  std::string out(utf8_prefix(stem, max_bytes - number.size() - extension.size()));
  if (out.empty()) out = kFallbackName;
  out += number;
  out += extension;
  return out;
}

}  // namespace pellox
