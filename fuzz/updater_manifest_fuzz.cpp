// Feeds arbitrary text to the update feed's readers: the release manifest, and
// the minisign public-key and signature parsers. They must never crash, and
// what they accept must hold together: a manifest's version re-parses to the
// same precedence and names a package; a parsed signature never checks
// against a key with another id.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/updater/minisign.h"
#include "app/updater/release_manifest.h"
#include "app/updater/semantic_version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto manifest = pellox::parse_release_manifest(text, "linux-x86_64")) {
    const auto again = pellox::parse_semantic_version(manifest->info.version);
    if (!again || pellox::compare_precedence(*again, manifest->version) != 0) std::abort();
    if (manifest->info.url.empty() || manifest->info.signature.empty()) std::abort();
  } else if (manifest.error().empty()) {
    std::abort();
  }

  if (const auto version = pellox::parse_semantic_version(text)) {
    if (pellox::compare_precedence(*version, *version) != 0) std::abort();
  }

  const auto key = pellox::parse_minisign_public_key(text);
  if (!key && key.error().empty()) std::abort();
  const auto signature = pellox::parse_minisign_signature(text);
  if (!signature && signature.error().empty()) std::abort();
  if (signature) {
    pellox::MinisignPublicKey stranger;
    stranger.key_id = signature->key_id;
    stranger.key_id[0] ^= 1;
    if (pellox::verify_minisign(stranger, *signature, text)) std::abort();
  }
  return 0;
}
