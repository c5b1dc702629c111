/*
 * Runs a cpp-httplib server on its own thread, with start() and stop() keeping the two threads in
 * step. The port is known only after start(), so base_url() is meaningful from then on.
 */
#include "test_http_server.h"

#include <chrono>
#include <stdexcept>
#include <utility>

namespace pellox {

TestHttpServer::TestHttpServer(std::string fake, const std::optional<TestAuthority>& served)
    : fake_(std::move(fake)) {
  if (served) {
    server_ = std::make_unique<httplib::SSLServer>(served->server_certificate.c_str(),
                                                   served->server_key.c_str());
    scheme_ = "https";
  } else {
    server_ = std::make_unique<httplib::Server>();
    scheme_ = "http";
  }
  if (!server_->is_valid()) throw std::runtime_error(fake_ + ": server not valid");
}

TestHttpServer::~TestHttpServer() { stop(); }

void TestHttpServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error(fake_ + ": cannot bind 127.0.0.1");
  // The thread uses the server through a raw pointer, so it must be joined before server_ is
  // destroyed.
  thread_ = std::thread([server = server_.get()] { server->listen_after_bind(); });
  // stop() is lost on a server that has not entered its accept loop yet.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TestHttpServer::stop() {
  // Covers a server never started or already stopped.
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

std::string TestHttpServer::base_url() const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_);
}

}  // namespace pellox
