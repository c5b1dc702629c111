// A directory service for tests: answers POST /verify-admin-password on
// 127.0.0.1 (a free port) over HTTPS with a certificate of a test authority
// made when the fake starts, or over plain HTTP. Records what it was sent.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace pellox {

struct DirectoryAnswer {
  int status = 200;
  std::string body = R"({"valid":true})";
  // How long the fake waits before it answers.
  std::chrono::milliseconds delay{0};
  // When set, the answer is a 302 to this path of the same fake, which would
  // itself answer {"valid":true}.
  std::string redirect_to;
};

struct DirectoryFakeOptions {
  bool https = true;
  // Serve a certificate of another authority than the one in ca_file().
  bool untrusted_certificate = false;
};

class DirectoryFake {
 public:
  explicit DirectoryFake(DirectoryFakeOptions options = {});
  ~DirectoryFake();
  DirectoryFake(const DirectoryFake&) = delete;
  DirectoryFake& operator=(const DirectoryFake&) = delete;

  // "https://127.0.0.1:{port}" (or http), without a trailing slash.
  std::string base_url() const;
  // The PEM file of the test authority a client should trust.
  std::string ca_file() const;

  void set_answer(DirectoryAnswer answer);
  // Bodies of the requests to /verify-admin-password, in order.
  std::vector<std::string> bodies() const;
  std::vector<std::string> content_types() const;
  // Requests that reached the redirect target.
  int redirected_requests() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pellox
