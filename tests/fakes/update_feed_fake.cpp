/*
 * Serves configurable answers for an update manifest and named packages from a local server and
 * keeps a log of the requests that reach those two routes. The constructor makes the folder, the
 * certificates and the routes before it starts serving. After that the test thread changes answers
 * while server threads read them, so both sides go through the mutex in State.
 */
#include "update_feed_fake.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "test_certificates.h"
#include "test_http_server.h"

namespace pellox {

struct UpdateFeedFake::State {
  std::filesystem::path dir;
  std::optional<TestHttpServer> http;

  // Guards the three fields below; dir and http are set before serving starts and need no lock.
  mutable std::mutex mutex;
  UpdateFeedAnswer manifest;
  std::map<std::string, UpdateFeedAnswer> packages;
  std::vector<UpdateFeedRequest> requests;
};

namespace {

void answer_with(const UpdateFeedAnswer& answer, httplib::Response& response) {
  response.status = answer.status;
  if (!answer.location.empty()) response.set_header("Location", answer.location);
  if (answer.status == 204) return;
  if (!answer.chunked) {
    response.set_content(answer.body, answer.content_type);
    return;
  }
  // The provider runs after the handler has returned, when `answer` is gone, so it shares
  // ownership of a copy.
  auto body = std::make_shared<std::string>(answer.body);
  response.set_chunked_content_provider(
      answer.content_type, [body](std::size_t offset, httplib::DataSink& sink) {
        // A 150000-byte body goes out as 65536, 65536 and 18928 bytes; the next call finds offset
        // 150000 and ends the stream.
        constexpr std::size_t kPiece = 64 * 1024;
        if (offset < body->size()) {
          sink.write(body->data() + offset, std::min(kPiece, body->size() - offset));
        } else {
          sink.done();
        }
        return true;
      });
}

}  // namespace

UpdateFeedFake::UpdateFeedFake(UpdateFeedFakeOptions options) : state_(std::make_unique<State>()) {
  state_->manifest.status = 204;
  state_->dir = make_temporary_folder("pellox-update-feed");
  const TestAuthority authority = make_test_authority(state_->dir, "feed");
  state_->http.emplace("update feed fake", options.https ? std::optional(authority) : std::nullopt);

  State* s = state_.get();
  httplib::Server& routes = s->http->routes();
  // The caller must hold the mutex.
  const auto record = [s](const httplib::Request& request) {
    s->requests.push_back({request.path, request.get_header_value("Accept")});
  };
  routes.Get("/updates/latest.json",
             [s, record](const httplib::Request& request, httplib::Response& response) {
               std::unique_lock lock(s->mutex);
               record(request);
               // Copied so that the lock is released before the response is built, and a later
               // set_manifest() cannot change it.
               const UpdateFeedAnswer answer = s->manifest;
               lock.unlock();
               answer_with(answer, response);
             });
  routes.Get("/packages/(.+)",
             [s, record](const httplib::Request& request, httplib::Response& response) {
               std::unique_lock lock(s->mutex);
               record(request);
               const auto found = s->packages.find(request.matches[1]);
               if (found == s->packages.end()) {
                 response.status = 404;
                 return;
               }
               const UpdateFeedAnswer answer = found->second;
               lock.unlock();
               answer_with(answer, response);
             });

  state_->http->start();
}

UpdateFeedFake::~UpdateFeedFake() {
  // Joins the serving thread first, because the handlers use State through a raw pointer.
  state_->http->stop();
  std::error_code ignored;
  std::filesystem::remove_all(state_->dir, ignored);
}

std::string UpdateFeedFake::base_url() const { return state_->http->base_url(); }

std::string UpdateFeedFake::manifest_url() const { return base_url() + "/updates/latest.json"; }

// The name follows from "feed" passed to make_test_authority(); the file is made even for plain
// HTTP.
std::string UpdateFeedFake::ca_file() const { return (state_->dir / "feed-ca.pem").string(); }

void UpdateFeedFake::set_manifest(UpdateFeedAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->manifest = std::move(answer);
}

std::string UpdateFeedFake::add_package(const std::string& name, UpdateFeedAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->packages[name] = std::move(answer);
  return base_url() + "/packages/" + name;
}

std::vector<UpdateFeedRequest> UpdateFeedFake::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace pellox
