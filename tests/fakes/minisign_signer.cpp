/*
 * Drives the minisign command-line tool inside a temporary folder and hands out its key and
 * signature files, each wrapped whole in Base64. The constructor generates the key pair that later
 * signing and key reads depend on, and the folder lives as long as the object. The free functions
 * unwrap such a file into lines, change bytes in one and wrap it again, so a test can derive an
 * altered copy from a genuine signature.
 */
#include "minisign_signer.h"

#include <sodium.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "test_certificates.h"

namespace pellox {

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("minisign signer: cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state, so this one check after the write catches
  // that too.
  if (!out) throw std::runtime_error("minisign signer: cannot write " + path.string());
}

}  // namespace

MinisignSigner::MinisignSigner() : dir_(make_temporary_folder("pellox-minisign")) {
  run_tool({"minisign", "-G", "-W", "-p", (dir_ / "key.pub").string(), "-s",
            (dir_ / "key.sec").string()});
}

MinisignSigner::~MinisignSigner() {
  // The overload taking an error code reports a failed removal there instead of throwing out of
  // the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string MinisignSigner::public_key_base64() const {
  return to_base64(read_file(dir_ / "key.pub"));
}

std::string MinisignSigner::sign(std::string_view data, MinisignForm form,
                                 const std::string& trusted_comment) const {
  // Each call reuses the same two file names, so calls on one signer must not overlap.
  const std::filesystem::path file = dir_ / "package";
  const std::filesystem::path signature = dir_ / "package.minisig";
  write_file(file, data);
  std::vector<std::string> argv{"minisign", "-S",           "-s", (dir_ / "key.sec").string(),
                                "-m",       file.string(),  "-x", signature.string(),
                                "-t",       trusted_comment};
  if (form == MinisignForm::Legacy) argv.push_back("-l");
  run_tool(argv);
  return to_base64(read_file(signature));
}

std::vector<std::string> minisign_lines(const std::string& wrapped) {
  const std::string file = from_base64(wrapped);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < file.size()) {
    const std::size_t end = file.find('\n', start);
    // Without a final newline, end is npos and substr cuts the huge count down to the rest: "a\nb"
    // gives "a" and "b", while "a\n" gives just "a".
    lines.push_back(file.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string wrap_minisign_lines(const std::vector<std::string>& lines) {
  std::string file;
  for (const std::string& line : lines) file += line + "\n";
  return to_base64(file);
}

std::string patch_minisign_line(const std::string& wrapped, std::size_t index, std::size_t at,
                                const std::string& with) {
  std::vector<std::string> lines = minisign_lines(wrapped);
  // The offset counts decoded bytes, not Base64 characters. at() throws on a bad index, which also
  // covers the unchecked lines[index] below.
  std::string bytes = from_base64(lines.at(index));
  bytes.replace(at, with.size(), with);
  lines[index] = to_base64(bytes);
  return wrap_minisign_lines(lines);
}

std::string to_base64(std::string_view bytes) {
  // The encoded length includes the NUL: 3 bytes need 4 characters plus 1, so 5 are allocated and
  // 4 kept.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

std::string from_base64(std::string_view text) {
  // Four characters decode to at most 3 bytes, so the text's own size is room enough until length
  // trims it.
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw std::runtime_error("from_base64: not Base64");
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace pellox
