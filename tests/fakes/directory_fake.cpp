/*
 * Runs an HTTP or HTTPS server inside the test process that plays a member directory and an admin
 * password check. The constructor registers the routes and starts the server; from then on its
 * handlers and the public methods meet in one State, whose mutex guards all that changes after
 * start. A test puts in members, devices or a scripted answer, lets the program make its requests,
 * then reads back what was recorded. A page logs in for a bearer token first, as the directory and
 * favorites routes refuse requests without one.
 */
#include "directory_fake.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "test_certificates.h"
#include "test_http_server.h"

namespace pellox {

// `dir` and `http` are set up in the constructor before the server starts and are read without the
// mutex; the fields below `wake` are read and written with it held.
struct DirectoryFake::State {
  std::filesystem::path dir;
  std::optional<TestHttpServer> http;

  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  DirectoryAnswer answer;
  std::vector<std::string> bodies;
  std::vector<std::string> content_types;
  int redirected = 0;

  std::vector<DirectoryMember> members;
  std::vector<DirectoryDeviceEntry> devices;
  // One list shared by all members, in the order of adding.
  std::vector<std::string> favorites;
  // Token -> the member it was given to.
  std::vector<std::pair<std::string, std::string>> tokens;
  std::vector<std::string> page_requests;
  int next_token = 1;
};

namespace {

using Json = nlohmann::json;

std::string base64url(const std::string& text) {
  // The encoded length counts the closing NUL, which the resize below cuts off: "ab" needs 3
  // characters without padding, so 4 bytes are reserved and 3 remain.
  std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING),
                  '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What a browser needs to read the answer of another origin.
void allow_origin(const httplib::Request& request, httplib::Response& response) {
  // The origin is echoed back instead of "*", hence the Vary header, which keeps a cache from
  // reusing the answer for another origin. Requests without an Origin header get neither.
  const std::string origin = request.get_header_value("Origin");
  if (origin.empty()) return;
  response.set_header("Access-Control-Allow-Origin", origin);
  response.set_header("Vary", "Origin");
}

}  // namespace

DirectoryFake::DirectoryFake(DirectoryFakeOptions options) : state_(std::make_unique<State>()) {
  state_->dir = make_temporary_folder("pellox-directory");

  // Made whatever the options say, since ca_file() and server_certificate_file() return paths with
  // the "trusted" prefix.
  const TestAuthority trusted = make_test_authority(state_->dir, "trusted");
  std::optional<TestAuthority> served;
  if (options.https) {
    // With an untrusted certificate the server uses the "other" authority while ca_file() still
    // names the trusted one, so a client that relies on that file has to refuse the connection.
    served = options.untrusted_certificate ? make_test_authority(state_->dir, "other") : trusted;
  }
  state_->http.emplace("directory fake", served);

  // The handlers keep this plain pointer. It stays valid because State lives on the heap and the
  // destructor stops the server before State is freed.
  State* s = state_.get();
  httplib::Server& routes = s->http->routes();
  routes.Post("/verify-admin-password",
              [s](const httplib::Request& request, httplib::Response& response) {
                std::unique_lock lock(s->mutex);
                s->bodies.push_back(request.body);
                s->content_types.push_back(request.get_header_value("Content-Type"));
                // Copied before the wait, so a set_answer() during the delay affects later
                // requests and not this one.
                const DirectoryAnswer answer = s->answer;
                // The wait releases the mutex, so other requests and the test's own calls go on
                // during the delay. Setting `stopping` ends it early, and a zero delay returns at
                // once.
                s->wake.wait_for(lock, answer.delay, [s] { return s->stopping; });
                lock.unlock();
                response.status = answer.status;
                // A redirect overrides the scripted status and sends no body.
                if (!answer.redirect_to.empty()) {
                  response.status = 302;
                  response.set_header("Location", answer.redirect_to);
                  return;
                }
                response.set_content(answer.body, "application/json");
              });
  // The count tells a test whether a client followed a redirect to this path.
  routes.Post("/redirected", [s](const httplib::Request&, httplib::Response& response) {
    std::lock_guard lock(s->mutex);
    ++s->redirected;
    response.set_content(R"({"valid":true})", "application/json");
  });

  // The page's requests: recorded, answered with the origin allowed.
  auto record = [s](const httplib::Request& request) {
    // The caller must already hold the mutex. It is not recursive, so locking here as well would
    // deadlock.
    s->page_requests.push_back(request.method + " " + request.path + " " +
                               request.get_header_value("Origin"));
  };
  // The member of a bearer token, or none.
  auto member_of = [s](const httplib::Request& request) -> const DirectoryMember* {
    // Call with the mutex held and use the result only while holding it: the pointer goes into
    // `members`, which add_member() may reallocate. The token is compared as text with those
    // handed out by /login; its claims are not decoded.
    const std::string header = request.get_header_value("Authorization");
    if (!header.starts_with("Bearer ")) return nullptr;
    const std::string token = header.substr(7);
    for (const auto& [known, email] : s->tokens) {
      if (known != token) continue;
      for (const DirectoryMember& member : s->members) {
        if (member.email == email) return &member;
      }
    }
    return nullptr;
  };
  // Browsers send this preflight before a cross-origin request with an Authorization header. It
  // carries no token itself, so none is asked for, and it shows up in page_requests() as an entry
  // of its own.
  routes.Options(
      R"(/.*)", [s, record](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(s->mutex);
        record(request);
        allow_origin(request, response);
        response.set_header("Access-Control-Allow-Methods", "GET, POST, PATCH, DELETE");
        response.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
        response.status = 204;
      });
  routes.Get("/health", [s, record](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(s->mutex);
    record(request);
    allow_origin(request, response);
    response.set_content(R"({"ok":true})", "application/json");
  });
  routes.Post("/login", [s, record](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(s->mutex);
    record(request);
    allow_origin(request, response);
    // Parsing without exceptions turns malformed JSON into a discarded value, which is no object,
    // so email and password stay empty.
    const Json body = Json::parse(request.body, nullptr, false);
    const std::string email = body.is_object() ? body.value("email", "") : "";
    const std::string password = body.is_object() ? body.value("password", "") : "";
    for (const DirectoryMember& member : s->members) {
      if (member.email != email || member.password != password) continue;
      // The token is two base64url parts joined by a dot: claims that expire in 3,600,000 ms, one
      // hour, and a numbered text in place of a signature. The number keeps two logins in the same
      // millisecond apart.
      const std::string claims = Json{{"sub", email}, {"exp_ms", now_ms() + 3600 * 1000}}.dump();
      const std::string token =
          base64url(claims) + "." + base64url("signature " + std::to_string(s->next_token++));
      s->tokens.emplace_back(token, email);
      response.set_content(Json{{"token", token},
                                {"user_id", "user-" + email},
                                {"role", member.role},
                                {"display_name", member.display_name}}
                               .dump(),
                           "application/json");
      return;
    }
    response.status = 401;
    response.set_content("invalid email or password", "text/plain");
  });
  routes.Get("/directory", [s, record, member_of](const httplib::Request& request,
                                                  httplib::Response& response) {
    std::lock_guard lock(s->mutex);
    record(request);
    allow_origin(request, response);
    // Checked after the origin is allowed, so that the page can read the 401 too.
    if (member_of(request) == nullptr) {
      response.status = 401;
      return;
    }
    Json list = Json::array();
    const long long now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    for (const DirectoryDeviceEntry& device : s->devices) {
      // A reporting device counts as seen at the moment of the request, so it never grows stale
      // during a long test. Otherwise its fixed time is used, and 0 becomes null, as an empty
      // group does.
      const long long seen_ms = device.reporting ? now_ms : device.last_seen_ms;
      list.push_back({{"id", device.id},
                      {"pellox_id", device.pellox_id},
                      {"name", device.name},
                      {"group", device.group.empty() ? Json(nullptr) : Json(device.group)},
                      {"visibility", "visible"},
                      {"last_seen_ms", seen_ms == 0 ? Json(nullptr) : Json(seen_ms)},
                      {"owner_user_id", nullptr}});
    }
    response.set_content(list.dump(), "application/json");
  });
  routes.Get("/favorites",
             [s, record, member_of](const httplib::Request& request, httplib::Response& response) {
               std::lock_guard lock(s->mutex);
               record(request);
               allow_origin(request, response);
               if (member_of(request) == nullptr) {
                 response.status = 401;
                 return;
               }
               response.set_content(Json(s->favorites).dump(), "application/json");
             });
  auto favorite = [s, record, member_of](const httplib::Request& request,
                                         httplib::Response& response) {
    std::lock_guard lock(s->mutex);
    record(request);
    allow_origin(request, response);
    if (member_of(request) == nullptr) {
      response.status = 401;
      return;
    }
    const std::string id = request.matches[1];
    // Erasing first keeps the ids unique: with a, b in the list, a POST for a gives b, a. A DELETE
    // for an id that is not there still answers 204.
    std::erase(s->favorites, id);
    if (request.method == "POST") s->favorites.push_back(id);
    response.status = 204;
  };
  routes.Post(R"(/favorites/([^/]+))", favorite);
  routes.Delete(R"(/favorites/([^/]+))", favorite);
  // Anything else the page asks (heartbeat, enrolment): not known here.
  auto unknown = [s, record](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(s->mutex);
    record(request);
    allow_origin(request, response);
    response.status = 404;
    response.set_content("not found", "text/plain");
  };
  // Matches "/pending" and "/orgs/7" but not "/orgs7", as a slash must follow the first word if
  // anything does.
  routes.Get(R"(/(enrollment|orgs|pending)(/.*)?)", unknown);
  routes.Post(R"(/devices/.*)", unknown);

  state_->http->start();
}

DirectoryFake::~DirectoryFake() {
  {
    // Set under the mutex so that a delayed handler cannot miss the wake-up between testing
    // `stopping` and going to sleep. Without it, stopping the server could last as long as the
    // scripted delay.
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  state_->http->stop();
  std::error_code ignored;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(state_->dir, ignored);
}

std::string DirectoryFake::base_url() const { return state_->http->base_url(); }

std::string DirectoryFake::ca_file() const { return (state_->dir / "trusted-ca.pem").string(); }

std::string DirectoryFake::server_certificate_file() const {
  return (state_->dir / "trusted-server.pem").string();
}

void DirectoryFake::set_answer(DirectoryAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->answer = std::move(answer);
}

std::vector<std::string> DirectoryFake::bodies() const {
  std::lock_guard lock(state_->mutex);
  return state_->bodies;
}

// Has the same order and length as bodies(), since one handler appends to both under a single
// lock.
std::vector<std::string> DirectoryFake::content_types() const {
  std::lock_guard lock(state_->mutex);
  return state_->content_types;
}

int DirectoryFake::redirected_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->redirected;
}

}  // namespace pellox

namespace pellox {

void DirectoryFake::add_member(DirectoryMember member) {
  std::lock_guard lock(state_->mutex);
  state_->members.push_back(std::move(member));
}

void DirectoryFake::add_device(DirectoryDeviceEntry device) {
  std::lock_guard lock(state_->mutex);
  state_->devices.push_back(std::move(device));
}

// Leaves out /verify-admin-password and /redirected, which have records of their own.
std::vector<std::string> DirectoryFake::page_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->page_requests;
}

std::vector<std::string> DirectoryFake::favorites() const {
  std::lock_guard lock(state_->mutex);
  return state_->favorites;
}

}  // namespace pellox
