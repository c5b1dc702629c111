#include "engine/transport/directory_check.h"

#include <asio.hpp>

#include <curl/curl.h>
#include <sodium.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "build_config.h"
#include "engine/transport/curl_policy.h"
#include "engine/transport/directory_answer.h"
#include "engine/transport/pending_completion.h"
#include "platform/utf8_text.h"

namespace pellox {

DirectoryCheck::DirectoryCheck() : directory_base_url_(build::kDefaultDirectoryUrl) {}

DirectoryCheck::~DirectoryCheck() { stop(); }

void DirectoryCheck::stop() { workers_.join(); }

void DirectoryCheck::store_directory_base_url(std::string_view url) {
  std::string_view trimmed = trim_white_space(url);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  if (trimmed.empty()) return;
  std::lock_guard lock(mutex_);
  directory_base_url_ = std::string(trimmed);
}

std::string DirectoryCheck::directory_base_url() const {
  std::lock_guard lock(mutex_);
  return directory_base_url_;
}

namespace {

// The password as a JSON string value, quotes and escapes included (bytes
// that are not UTF-8 replaced).
SecretText json_quoted(std::string_view password) {
  nlohmann::json value = nlohmann::json::string_t();
  std::string& inside = value.get_ref<std::string&>();
  inside.assign(password);
  std::string quoted = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  wipe_string(inside);
  return SecretText::take(quoted);
}

// {"password","pellox_id"} in that order.
SecretText request_body(const SecretText& password_json, const std::string& device_id) {
  const std::string id_json =
      nlohmann::json(device_id).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  static constexpr std::string_view kHead = "{\"password\":";
  static constexpr std::string_view kMiddle = ",\"pellox_id\":";
  std::string body;
  // One allocation, so no grown-out-of buffer keeps a part of the password.
  body.reserve(kHead.size() + password_json.size() + kMiddle.size() + id_json.size() + 1);
  body.append(kHead).append(password_json.view()).append(kMiddle).append(id_json).append("}");
  return SecretText::take(body);
}

struct Exchange {
  std::string answer;
  bool too_long = false;
  const std::atomic<bool>* abandoned = nullptr;
};

size_t collect_answer(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t bytes = size * count;
  if (exchange->answer.size() + bytes > kMaxDirectoryAnswerLen) {
    exchange->too_long = true;
    return 0;
  }
  exchange->answer.append(data, bytes);
  return bytes;
}

int check_abandoned(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Exchange*>(user)->abandoned->load() ? 1 : 0;
}

bool ask_directory(const std::string& base, const SecretText& password_json,
                   const std::string& device_id, const DirectoryCheckOptions& options,
                   const std::atomic<bool>& abandoned) {
  ensure_curl_ready();

  const std::string url = base + "/verify-admin-password";
  const std::optional<std::string> scheme = allowed_scheme(url);
  if (!scheme) return false;

  CurlPtr<CURL> curl(curl_easy_init());
  if (!curl) return false;

  const SecretText body = request_body(password_json, device_id);

  CurlPtr<curl_slist> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  Exchange exchange;
  exchange.abandoned = &abandoned;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, scheme->c_str());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.view().data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_answer);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, check_abandoned);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &exchange);

  if (curl_easy_perform(c) != CURLE_OK || exchange.too_long) return false;

  return directory_answer_admits(exchange.answer);
}

// The meeting point of one waiting session and its worker. It holds no I/O
// object, so the worker may outlive the session's io_context.
struct PendingCheck {
  std::mutex mutex;
  // A cancelled wait completes with operation_aborted, which the awaiting
  // session takes as the end of its decision, not as a "no".
  PendingCompletion<asio::error_code, bool> waiter;
  std::atomic<bool> abandoned{false};

  // The first call completes the wait; later ones change nothing.
  void finish(asio::error_code error, bool valid) {
    PendingCompletion<asio::error_code, bool> taken;
    {
      std::lock_guard lock(mutex);
      taken = std::move(waiter);
    }
    if (taken) taken.complete(error, valid);
  }
};

}  // namespace

asio::awaitable<bool> DirectoryCheck::verify_admin_password(const SecretText& sent,
                                                            DeviceIdSource device_id,
                                                            DirectoryCheckOptions options) {
  if (sent.empty()) co_return false;
  SecretText password_json = json_quoted(sent.view());
  std::string base = directory_base_url();

  auto pending = std::make_shared<PendingCheck>();
  auto ask = [&](auto handler) {
    // A cancelled wait (the session is stopping) ends at once and tells the
    // worker to give up.
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.assign([pending](asio::cancellation_type) {
        pending->abandoned = true;
        pending->finish(asio::error::operation_aborted, false);
      });
    }
    {
      std::lock_guard lock(pending->mutex);
      pending->waiter = PendingCompletion<asio::error_code, bool>(std::move(handler));
    }
    asio::post(workers_, [pending, base = std::move(base), password_json = std::move(password_json),
                          device_id = std::move(device_id), options = std::move(options)] {
      bool valid = false;
      try {
        if (!pending->abandoned) {
          valid = ask_directory(base, password_json, device_id ? device_id() : std::string(),
                                options, pending->abandoned);
        }
      } catch (const std::exception&) {
        valid = false;
      }
      pending->finish({}, valid);
    });
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>,
                                          void(asio::error_code, bool)>(ask, asio::use_awaitable);
}

}  // namespace pellox
