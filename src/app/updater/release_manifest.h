// The update feed's JSON release manifest. Text logic without I/O; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "app/updater/semantic_version.h"

namespace pellox {

// One offered release, as the shell hands it to the page.
struct UpdateInfo {
  std::string version;
  // Empty when the manifest has none.
  std::string notes;
  // RFC 3339 date-time, or empty when the manifest has none.
  std::string pub_date;
  // Where the package is downloaded from.
  std::string url;
  // The Base64 text of the package's minisign signature file.
  std::string signature;
};

struct ReleaseManifest {
  UpdateInfo info;
  SemanticVersion version;
};

// The largest manifest read; a longer answer is a failed check.
inline constexpr std::size_t kMaxReleaseManifestLen = 1024 * 1024;

// Reads {"version", "notes"?, "pub_date"?, "platforms"?, "url"?, "signature"?}.
// The package is the `platforms` entry under `platform_key` when there is one,
// else the top-level `url` and `signature`. Fails when the version is not a
// semantic version, a present field has the wrong type, `pub_date` is not an
// RFC 3339 date-time, or there is no package for the platform.
std::expected<ReleaseManifest, std::string> parse_release_manifest(std::string_view text,
                                                                   std::string_view platform_key);

}  // namespace pellox
