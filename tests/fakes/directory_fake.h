// A directory service for tests: answers POST /verify-admin-password on
// 127.0.0.1 (a free port) over HTTPS with a certificate of a test authority
// made when the fake starts, or over plain HTTP. Records what it was sent.
// For the page it also keeps members, devices and favourites in memory and
// answers the sign-in and device-list requests a browser sends, preflight
// and Access-Control-Allow-Origin included.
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

struct DirectoryMember {
  std::string email;
  std::string password;
  std::string role = "member";
  std::string display_name;
};

struct DirectoryDeviceEntry {
  std::string id;
  std::string pellox_id;
  std::string name;
  std::string group;  // empty: none
  // Milliseconds since the epoch; 0: never seen.
  long long last_seen_ms = 0;
  // Seen at every listing instead, as a device that keeps reporting in is.
  bool reporting = false;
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
  // The PEM file of the certificate the fake serves.
  std::string server_certificate_file() const;

  void set_answer(DirectoryAnswer answer);
  // Bodies of the requests to /verify-admin-password, in order.
  std::vector<std::string> bodies() const;
  std::vector<std::string> content_types() const;
  // Requests that reached the redirect target.
  int redirected_requests() const;

  void add_member(DirectoryMember member);
  void add_device(DirectoryDeviceEntry device);
  // "METHOD /path Origin" of every request of the page's kind, preflights
  // ("OPTIONS ...") included, in order.
  std::vector<std::string> page_requests() const;
  // The device ids marked favourite.
  std::vector<std::string> favorites() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pellox
