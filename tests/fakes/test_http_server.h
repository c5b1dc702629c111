// The HTTP server of a test fake: cpp-httplib on 127.0.0.1 (a free port), over
// HTTPS with a test authority's certificate or over plain HTTP, serving from a
// thread of its own. The fake adds its routes to routes() and then calls
// start(); stop() (or the destructor) ends the serving and joins the thread.
#pragma once

#include <httplib.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "test_certificates.h"

namespace pellox {

class TestHttpServer {
 public:
  // Over HTTPS with `served`'s certificate when given. `fake` names the fake
  // in the errors thrown.
  TestHttpServer(std::string fake, const std::optional<TestAuthority>& served);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  httplib::Server& routes() { return *server_; }
  // Binds and serves; returns once the server takes connections.
  void start();
  void stop();

  // "https://127.0.0.1:{port}" (or http), without a trailing slash.
  std::string base_url() const;

 private:
  std::string fake_;
  std::string scheme_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace pellox
