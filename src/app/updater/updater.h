// The program's self-update from its update feed: the check the page asks for
// at start, and the download and install when the user accepts.
//
// The shell calls both from a worker thread of its own (never the GTK thread:
// they block on the network) and hands their results back to the page. Each
// call is independent and keeps no state; a raised `stop` ends the transfer in
// progress promptly with an error. Restarting into the new program is the
// shell's step, after `download_and_install` has succeeded.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "app/updater/release_manifest.h"

namespace pellox {

inline constexpr std::size_t kDefaultMaxPackageBytes = 256 * 1024 * 1024;

struct UpdaterConfig {
  // The manifest's address: https, or http to a loopback address.
  std::string endpoint;
  // The Base64 of the minisign public-key file every package must be signed by.
  std::string pubkey_base64;
  std::string current_version = "0.1.9";
  std::string platform_key = "linux-x86_64";
  std::size_t max_package_bytes = kDefaultMaxPackageBytes;
  // Empty: verify servers against the system's certificate store. Tests name
  // the file of their own certificate authority here.
  std::string ca_file;
};

// The feed and key this build was configured with, and the built version.
UpdaterConfig built_in_updater_config();

// What a download reports while it runs, on the calling thread: kStarted once
// the server has answered (with its announced length, if any), kProgress after
// each received piece, kFinished when the whole package is in, before it is
// checked and installed. The observer should not throw; a throw from inside
// the transfer ends it with an error.
enum class DownloadEvent { Started, Progress, Finished };
struct DownloadProgress {
  DownloadEvent event = DownloadEvent::Started;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
};
using DownloadObserver = std::function<void(const DownloadProgress&)>;

// GETs the manifest. None: the feed answered 204, or offers a version that is
// not newer than `current_version`. An error: the address is not allowed, the
// exchange failed, the answer was another non-2xx status, or the manifest is
// malformed or offers no package for `platform_key`.
std::expected<std::optional<UpdateInfo>, std::string> check_for_update(const UpdaterConfig& config,
                                                                       std::stop_token stop = {});

// Downloads the package (at most `max_package_bytes`), checks its minisign
// signature against `pubkey_base64`, and only then replaces `program_path`
// atomically with it (a new file in the same folder, flushed, mode 0755,
// renamed over the old one). On any failure the program file is left as it
// was. Fails before downloading when the program's folder is not writable.
std::expected<void, std::string> download_and_install(const UpdaterConfig& config,
                                                      const UpdateInfo& update,
                                                      const std::filesystem::path& program_path,
                                                      const DownloadObserver& observe = {},
                                                      std::stop_token stop = {});

}  // namespace pellox
