// A minisign key pair made for one test with Debian's `minisign` tool, and
// signatures made by that tool: an independent signer, so the updater's check
// is tried against files it did not write itself.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pellox {

enum class MinisignForm {
  // minisign's default: the signature covers the file's BLAKE2b-512 hash ("ED").
  Prehashed,
  // `minisign -l`: the signature covers the file itself ("Ed").
  Legacy,
};

class MinisignSigner {
 public:
  // Generates a key pair without a password (`minisign -G -W`).
  MinisignSigner();
  ~MinisignSigner();
  MinisignSigner(const MinisignSigner&) = delete;
  MinisignSigner& operator=(const MinisignSigner&) = delete;

  // The Base64 of the public-key file, as the build setting holds it.
  std::string public_key_base64() const;
  // The Base64 of the signature file that `minisign -S` writes for `data`.
  std::string sign(std::string_view data, MinisignForm form = MinisignForm::Prehashed,
                   const std::string& trusted_comment = "pellox test package") const;

 private:
  std::filesystem::path dir_;
};

// The lines of a Base64-wrapped minisign file (without line ends), and the
// wrapped file of such lines, each ended by "\n": for making altered copies.
std::vector<std::string> minisign_lines(const std::string& wrapped);
std::string wrap_minisign_lines(const std::vector<std::string>& lines);
// The wrapped file with bytes [at, at + with.size()) of the Base64 payload of
// line `index` replaced by `with`.
std::string patch_minisign_line(const std::string& wrapped, std::size_t index, std::size_t at,
                                const std::string& with);

// Standard padded Base64 of `bytes`, and its inverse (throws on bad input).
std::string to_base64(std::string_view bytes);
std::string from_base64(std::string_view text);

}  // namespace pellox
