// Semantic versions (semver 2.0.0) as the update feed names them, and their
// precedence. Pure text logic; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellox {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Dot-separated pre-release identifiers ("rc", "1" for "-rc.1"); empty for a
  // release.
  std::vector<std::string> pre_release;
  // Build metadata after "+": kept, but never part of precedence.
  std::string build;
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]" exactly: no leading "v", no leading zeros
// in numbers, identifiers of [0-9A-Za-z-] only, no empty identifier. Anything
// else answers none.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: numbers first, then a pre-release sorts before its release;
// pre-release identifiers compare left to right, numeric ones as numbers and
// below alphanumeric ones, which compare in ASCII order; more identifiers win
// when all before are equal. Build metadata is ignored.
std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace pellox
