// An update feed for tests: serves the release manifest at
// /updates/latest.json and packages under /packages/ on 127.0.0.1 (a free
// port), over HTTPS with a certificate of a test authority made when the fake
// starts, or over plain HTTP. Records the requests it was sent.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace pellox {

struct UpdateFeedAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Sent without a Content-Length (chunked), so a client only learns the size
  // while reading.
  bool chunked = false;
  // When set, sent as the Location header (with a 3xx status).
  std::string location;
};

struct UpdateFeedFakeOptions {
  bool https = true;
};

struct UpdateFeedRequest {
  std::string path;
  std::string accept;
};

class UpdateFeedFake {
 public:
  explicit UpdateFeedFake(UpdateFeedFakeOptions options = {});
  ~UpdateFeedFake();
  UpdateFeedFake(const UpdateFeedFake&) = delete;
  UpdateFeedFake& operator=(const UpdateFeedFake&) = delete;

  // "https://127.0.0.1:{port}" (or http), without a trailing slash.
  std::string base_url() const;
  // base_url() + "/updates/latest.json".
  std::string manifest_url() const;
  // The PEM file of the test authority a client should trust.
  std::string ca_file() const;

  // What /updates/latest.json answers (until set: 204 No Content).
  void set_manifest(UpdateFeedAnswer answer);
  // Serves `answer` at /packages/{name}; returns its full address.
  std::string add_package(const std::string& name, UpdateFeedAnswer answer);
  // Every request, in order.
  std::vector<UpdateFeedRequest> requests() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pellox
