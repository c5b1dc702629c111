/*
 * Reads a JSON release manifest into the texts shown to the user and a parsed version for
 * comparison. Fields pass through one helper that tells an absent field from one of the wrong
 * type, and the first problem ends the parse with an error text. The version, notes and date come
 * from the top level, while the package address and signature are both taken from a single object
 * chosen by platform.
 */
#include "app/updater/release_manifest.h"

#include <nlohmann/json.hpp>

namespace pellox {

namespace {

using Json = nlohmann::json;

// Checks for exactly `count` digits at `at` with a value from `min` to `max`; too short a text is
// a plain false. For a month, "13" gives 1 * 10 + 3 = 13, above 12, and "00" is below the minimum
// of 1.
bool digits_at(std::string_view text, std::size_t at, std::size_t count, int max, int min = 0) {
  if (at + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return value >= min && value <= max;
}

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"; "t", "z" and a space for
// "T" are allowed, as RFC 3339 permits. Day 31 is allowed in every month: the
// date is shown, never computed with.
bool is_rfc3339_date_time(std::string_view text) {
  // The shortest form is 19 characters plus "Z", so the fixed positions up to 19 can be indexed
  // without further checks.
  if (text.size() < 20) return false;
  if (!digits_at(text, 0, 4, 9999) || text[4] != '-' || !digits_at(text, 5, 2, 12, 1) ||
      text[7] != '-' || !digits_at(text, 8, 2, 31, 1)) {
    return false;
  }
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return false;
  // Second 60 is allowed for leap seconds.
  if (!digits_at(text, 11, 2, 23) || text[13] != ':' || !digits_at(text, 14, 2, 59) ||
      text[16] != ':' || !digits_at(text, 17, 2, 60)) {
    return false;
  }
  // In "2024-05-01T10:20:30.25Z" the dot is at 19, the digits end at 22 and the zone is "Z". A dot
  // without digits is refused.
  std::size_t at = 19;
  if (text[at] == '.') {
    const std::size_t start = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == start) return false;
  }
  // When the text ends after the fraction, the zone is empty and fails both tests below, so a time
  // without a zone is refused.
  const std::string_view zone = text.substr(at);
  if (zone == "Z" || zone == "z") return true;
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits_at(zone, 1, 2, 23) &&
         zone[3] == ':' && digits_at(zone, 4, 2, 59);
}

// The text under `key` of `object`: none when absent, an error when not a text.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& object,
                                                                     const char* key,
                                                                     std::string_view where) {
  // A JSON null counts as absent. The result has two layers: the outer one tells of a wrong type,
  // the inner one of a missing field.
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) {
    return std::unexpected("the release manifest's " + std::string(where) + key + " is not a text");
  }
  return found->get<std::string>();
}

}  // namespace

std::expected<ReleaseManifest, std::string> parse_release_manifest(std::string_view text,
                                                                   std::string_view platform_key) {
  // With exceptions turned off, malformed JSON gives a discarded value, which the next test
  // catches.
  const Json manifest = Json::parse(text, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) {
    return std::unexpected("the release manifest is not a JSON object");
  }
  ReleaseManifest release;

  const auto version = optional_text(manifest, "version", "");
  if (!version) return std::unexpected(version.error());
  if (!*version) return std::unexpected("the release manifest has no version");
  const auto parsed = parse_semantic_version(**version);
  if (!parsed) {
    return std::unexpected("the release manifest's version \"" + **version +
                           "\" is not a semantic version");
  }
  // The parsed form serves comparison; the text is kept as the manifest wrote it.
  release.version = *parsed;
  release.info.version = **version;

  const auto notes = optional_text(manifest, "notes", "");
  if (!notes) return std::unexpected(notes.error());
  release.info.notes = notes->value_or("");

  const auto pub_date = optional_text(manifest, "pub_date", "");
  if (!pub_date) return std::unexpected(pub_date.error());
  // Only an absent or null date is skipped; an empty text is present and fails the format check.
  if (*pub_date && !is_rfc3339_date_time(**pub_date)) {
    return std::unexpected("the release manifest's pub_date is not an RFC 3339 date-time");
  }
  release.info.pub_date = pub_date->value_or("");

  // The package: this platform's entry, else the manifest's own url/signature.
  const Json* package = &manifest;
  // Goes before the field name in errors: empty for the top level, "platforms.linux-x86_64." for
  // an entry under that key.
  std::string where;
  if (const auto platforms = manifest.find("platforms");
      platforms != manifest.end() && !platforms->is_null()) {
    if (!platforms->is_object()) {
      return std::unexpected("the release manifest's platforms is not an object");
    }
    const std::string key(platform_key);
    // A platforms object without this key falls back to the top level, but an entry that is
    // present and not an object, null included, is an error.
    if (const auto entry = platforms->find(key); entry != platforms->end()) {
      if (!entry->is_object()) {
        return std::unexpected("the release manifest's platforms." + key + " is not an object");
      }
      package = &*entry;
      where = "platforms." + key + ".";
    }
  }
  // Address and signature are read from the same object. An entry that lacks one of them is not
  // completed from the top level, which could pair a package with another package's signature.
  const auto url = optional_text(*package, "url", where);
  if (!url) return std::unexpected(url.error());
  const auto signature = optional_text(*package, "signature", where);
  if (!signature) return std::unexpected(signature.error());
  // Empty texts count as missing, so a successful result has both fields filled.
  if (!*url || !*signature || (*url)->empty() || (*signature)->empty()) {
    return std::unexpected("the release manifest offers no package for " +
                           std::string(platform_key));
  }
  release.info.url = **url;
  release.info.signature = **signature;
  return release;
}

}  // namespace pellox
