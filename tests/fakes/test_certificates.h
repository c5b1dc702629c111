// What the HTTPS fakes share: temporary folders, outside tools run quietly,
// and a test certificate authority made with openssl when a fake starts.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pellox {

// A new empty folder under the system's temporary folder, named prefix-XXXXXX.
std::filesystem::path make_temporary_folder(const std::string& prefix);

// Runs argv[0] (looked up on PATH) with argv, no shell, its output discarded;
// throws std::runtime_error when it cannot start or does not exit 0.
void run_tool(const std::vector<std::string>& argv);

struct TestAuthority {
  // The PEM file of the authority, for a client to trust.
  std::filesystem::path ca_file;
  // A certificate for 127.0.0.1 signed by the authority, and its key.
  std::filesystem::path server_certificate;
  std::filesystem::path server_key;
};

// Makes `name`-ca.pem, `name`-server.pem and `name`-server.key in `dir`.
TestAuthority make_test_authority(const std::filesystem::path& dir, const std::string& name);

}  // namespace pellox
