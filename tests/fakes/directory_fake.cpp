#include "directory_fake.h"

#include <httplib.h>
#include <stdlib.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace pellox {

namespace {

void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("directory fake: command failed: " + command);
  }
}

// A certificate authority and a server certificate for 127.0.0.1 signed by it.
void make_authority(const std::filesystem::path& dir, const std::string& name) {
  const std::string base = (dir / name).string();
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "
      "/CN=pellox-test-ca-" +
      name + " -keyout " + base + "-ca.key -out " + base + "-ca.pem");
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "
      "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -addext basicConstraints=CA:FALSE "
      "-CA " +
      base + "-ca.pem -CAkey " + base + "-ca.key -keyout " + base + "-server.key -out " + base +
      "-server.pem");
}

}  // namespace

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
  std::string templ = (std::filesystem::temp_directory_path() / "pellox-directory-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("directory fake: no temporary folder");
  state_->dir = templ;

  make_authority(state_->dir, "trusted");
  if (options.https) {
    const std::string served = options.untrusted_certificate ? "other" : "trusted";
    if (options.untrusted_certificate) make_authority(state_->dir, "other");
    const std::string cert = (state_->dir / (served + "-server.pem")).string();
    const std::string key = (state_->dir / (served + "-server.key")).string();
    state_->server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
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
