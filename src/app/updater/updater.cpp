/*
 * Checks the feed for a newer release and, in a separate call, downloads and installs one. The
 * release description returned by the check is what the install takes, and its address and
 * signature drive the download. The install does its local checks first, then holds the whole
 * package in memory, checks its signature and hands those same bytes to the file replacement. Each
 * step's error text is passed up and ends the call.
 */
#include "app/updater/updater.h"

#include "app/updater/feed_request.h"
#include "app/updater/minisign.h"
#include "app/updater/program_file.h"
#include "build_config.h"

namespace pellox {

UpdaterConfig built_in_updater_config() {
  UpdaterConfig config;
  config.endpoint = build::kUpdateEndpoint;
  config.pubkey_base64 = build::kUpdatePubkey;
  config.current_version = build::kVersion;
  return config;
}

std::expected<std::optional<UpdateInfo>, std::string> check_for_update(const UpdaterConfig& config,
                                                                       std::stop_token stop) {
  // Parsed before the request, so an unusable running version fails without network traffic.
  const auto current = parse_semantic_version(config.current_version);
  if (!current) {
    return std::unexpected("the running version \"" + config.current_version +
                           "\" is not a semantic version");
  }
  FeedRequest request;
  request.url = config.endpoint;
  request.accept = "application/json";
  request.max_body = kMaxReleaseManifestLen;
  request.ca_file = config.ca_file;
  const auto answer = feed_get(request, std::move(stop));
  if (!answer) return std::unexpected(answer.error());
  // Must come before the manifest is parsed: 204 is a 2xx status but carries no body.
  if (answer->status == 204) return std::nullopt;
  if (answer->status < 200 || answer->status >= 300) {
    return std::unexpected("the update feed answered status " + std::to_string(answer->status));
  }
  auto release = parse_release_manifest(answer->body, config.platform_key);
  if (!release) return std::unexpected(release.error());
  // An equal or older offer counts as no update. Build metadata does not matter, so "0.1.9+b" is
  // not newer than "0.1.9".
  if (compare_precedence(release->version, *current) <= 0) return std::nullopt;
  return std::move(release->info);
}

std::expected<void, std::string> download_and_install(const UpdaterConfig& config,
                                                      const UpdateInfo& update,
                                                      const std::filesystem::path& program_path,
                                                      const DownloadObserver& observe,
                                                      std::stop_token stop) {
  // Everything that can be refused without the network is refused first.
  if (config.pubkey_base64.empty()) return std::unexpected("this build has no update key");
  // The signature comes with the manifest, so both texts can be parsed and refused before the
  // package is fetched.
  const auto key = parse_minisign_public_key(config.pubkey_base64);
  if (!key) return std::unexpected(key.error());
  const auto signature = parse_minisign_signature(update.signature);
  if (!signature) return std::unexpected(signature.error());

  // The real file, not a link to it: the link would be replaced instead.
  std::error_code error;
  // canonical also requires the file to exist. The resolved path is used for the folder check and
  // the replacement, so both act on the same folder.
  const std::filesystem::path program = std::filesystem::canonical(program_path, error);
  if (error) {
    return std::unexpected("the program file " + program_path.string() +
                           " cannot be found: " + error.message());
  }
  if (auto writable = check_program_folder_writable(program); !writable) return writable;

  // An empty observer is skipped here, so the callbacks below need no check of their own.
  const auto report = [&observe](DownloadEvent event, std::uint64_t received,
                                 std::optional<std::uint64_t> total) {
    if (observe) observe({.event = event, .received = received, .total = total});
  };
  // Shared by the two callbacks: the first stores the announced length and the second repeats it
  // with each progress report. They capture locals by reference, which works because feed_get
  // blocks until the transfer is over.
  std::optional<std::uint64_t> total;
  FeedRequest request;
  request.url = update.url;
  request.max_body = config.max_package_bytes;
  request.ca_file = config.ca_file;
  request.on_started = [&](std::optional<std::uint64_t> length) {
    total = length;
    report(DownloadEvent::Started, 0, total);
  };
  request.on_received = [&](std::uint64_t received) {
    report(DownloadEvent::Progress, received, total);
  };
  const auto answer = feed_get(request, std::move(stop));
  if (!answer) return std::unexpected(answer.error());
  // An error answer also has a body, which must not go on as if it were the package.
  if (answer->status < 200 || answer->status >= 300) {
    return std::unexpected("the update package download answered status " +
                           std::to_string(answer->status));
  }
  // Reports the bytes actually received, which is the figure to use when no length was announced.
  // The signature check and the install can still fail after this event.
  report(DownloadEvent::Finished, answer->body.size(), total);

  // Has to stay ahead of the replacement, which writes whatever bytes it is given. Checking and
  // installing the same buffer leaves no gap in which the contents could change.
  if (auto verified = verify_minisign(*key, *signature, answer->body); !verified) {
    return verified;
  }
  return replace_program_file(program, answer->body);
}

}  // namespace pellox
