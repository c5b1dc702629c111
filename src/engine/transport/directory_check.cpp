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

// A std::string that is wiped before its memory goes back: it holds a password.
struct WipedText {
  std::string text;
  ~WipedText() { sodium_memzero(text.data(), text.size()); }
};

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

bool ask_directory(const std::string& base, std::string_view password, const std::string& device_id,
                   const DirectoryCheckOptions& options, const std::atomic<bool>& abandoned) {
  ensure_curl_ready();

  const std::string url = base + "/verify-admin-password";
  const std::optional<std::string> scheme = allowed_scheme(url);
  if (!scheme) return false;

  CurlPtr<CURL> curl(curl_easy_init());
  if (!curl) return false;

  WipedText body;
  {
    nlohmann::ordered_json request;
    request["password"] = std::string(password);
    request["pellox_id"] = device_id;
    body.text = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string& copy = request["password"].get_ref<std::string&>();
    sodium_memzero(copy.data(), copy.size());
  }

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
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.text.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.text.size()));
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
  PendingCompletion<bool> waiter;
  std::atomic<bool> abandoned{false};

  // The first call completes the wait; later ones change nothing.
  void finish(bool valid) {
    PendingCompletion<bool> taken;
    {
      std::lock_guard lock(mutex);
      taken = std::move(waiter);
    }
    if (taken) taken.complete(valid);
  }
};

}  // namespace

asio::awaitable<bool> DirectoryCheck::verify_admin_password(std::string sent,
                                                            DeviceIdSource device_id,
                                                            DirectoryCheckOptions options) {
  WipedText password{std::move(sent)};
  if (password.text.empty()) co_return false;
  std::string base = directory_base_url();

  auto pending = std::make_shared<PendingCheck>();
  auto ask = [&](auto handler) {
    // A cancelled wait (the session is stopping) ends at once and tells the
    // worker to give up.
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.assign([pending](asio::cancellation_type) {
        pending->abandoned = true;
        pending->finish(false);
      });
    }
    {
      std::lock_guard lock(pending->mutex);
      pending->waiter = PendingCompletion<bool>(std::move(handler));
    }
    asio::post(workers_, [pending, base = std::move(base), password = WipedText{password.text},
                          device_id = std::move(device_id), options = std::move(options)] {
      bool valid = false;
      try {
        if (!pending->abandoned) {
          valid = ask_directory(base, password.text, device_id ? device_id() : std::string(),
                                options, pending->abandoned);
        }
      } catch (const std::exception&) {
        valid = false;
      }
      pending->finish(valid);
    });
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(bool)>(
      ask, asio::use_awaitable);
}

}  // namespace pellox
