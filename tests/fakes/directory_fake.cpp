#include "directory_fake.h"

#include <httplib.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "test_certificates.h"

namespace pellox {

struct DirectoryFake::State {
  std::filesystem::path dir;
  std::string scheme;
  std::unique_ptr<httplib::Server> server;
  int port = 0;
  std::thread thread;

  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  DirectoryAnswer answer;
  std::vector<std::string> bodies;
  std::vector<std::string> content_types;
  int redirected = 0;
};

DirectoryFake::DirectoryFake(DirectoryFakeOptions options) : state_(std::make_unique<State>()) {
  state_->dir = make_temporary_folder("pellox-directory");

  const TestAuthority trusted = make_test_authority(state_->dir, "trusted");
  if (options.https) {
    const TestAuthority served =
        options.untrusted_certificate ? make_test_authority(state_->dir, "other") : trusted;
    state_->server = std::make_unique<httplib::SSLServer>(served.server_certificate.c_str(),
                                                          served.server_key.c_str());
    state_->scheme = "https";
  } else {
    state_->server = std::make_unique<httplib::Server>();
    state_->scheme = "http";
  }
  if (!state_->server->is_valid()) throw std::runtime_error("directory fake: server not valid");

  State* s = state_.get();
  s->server->Post("/verify-admin-password",
                  [s](const httplib::Request& request, httplib::Response& response) {
                    std::unique_lock lock(s->mutex);
                    s->bodies.push_back(request.body);
                    s->content_types.push_back(request.get_header_value("Content-Type"));
                    const DirectoryAnswer answer = s->answer;
                    s->wake.wait_for(lock, answer.delay, [s] { return s->stopping; });
                    lock.unlock();
                    response.status = answer.status;
                    if (!answer.redirect_to.empty()) {
                      response.status = 302;
                      response.set_header("Location", answer.redirect_to);
                      return;
                    }
                    response.set_content(answer.body, "application/json");
                  });
  s->server->Post("/redirected", [s](const httplib::Request&, httplib::Response& response) {
    std::lock_guard lock(s->mutex);
    ++s->redirected;
    response.set_content(R"({"valid":true})", "application/json");
  });

  state_->port = state_->server->bind_to_any_port("127.0.0.1");
  if (state_->port <= 0) throw std::runtime_error("directory fake: cannot bind 127.0.0.1");
  state_->thread = std::thread([s] { s->server->listen_after_bind(); });
  // stop() is lost on a server that has not entered its accept loop yet.
  while (!state_->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

DirectoryFake::~DirectoryFake() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  state_->server->stop();
  if (state_->thread.joinable()) state_->thread.join();
  std::error_code ignored;
  std::filesystem::remove_all(state_->dir, ignored);
}

std::string DirectoryFake::base_url() const {
  return state_->scheme + "://127.0.0.1:" + std::to_string(state_->port);
}

std::string DirectoryFake::ca_file() const { return (state_->dir / "trusted-ca.pem").string(); }

void DirectoryFake::set_answer(DirectoryAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->answer = std::move(answer);
}

std::vector<std::string> DirectoryFake::bodies() const {
  std::lock_guard lock(state_->mutex);
  return state_->bodies;
}

std::vector<std::string> DirectoryFake::content_types() const {
  std::lock_guard lock(state_->mutex);
  return state_->content_types;
}

int DirectoryFake::redirected_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->redirected;
}

}  // namespace pellox
