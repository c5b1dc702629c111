#include "engine/transport/directory_check.h"

#include <asio.hpp>

#include <curl/curl.h>

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <map>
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

void DirectoryCheck::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
}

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

// The host part of `url`: after "scheme://" and any "user@", up to the port,
// path, query or fragment; lower-cased, without a trailing ".".
std::string url_host(std::string_view url) {
  if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
  }
  url = url.substr(0, url.find_first_of("/?#"));
  if (const std::size_t at = url.rfind('@'); at != std::string_view::npos) {
    url.remove_prefix(at + 1);
  }
  if (!url.starts_with('[')) url = url.substr(0, url.find(':'));
  while (url.ends_with('.')) url.remove_suffix(1);
  std::string host(url);
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return host;
}

}  // namespace

bool DirectoryCheck::has_directory() const {
  const std::string host = url_host(directory_base_url());
  return !host.empty() && host != "invalid" && !host.ends_with(".invalid");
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

}  // namespace

namespace directory_detail {

void MultiCleanup::operator()(void* multi) const { curl_multi_cleanup(multi); }

// One session's check: what its call gave, the meeting point with the
// waiting session, and on the check's thread its exchange. It holds no I/O
// object, so it may outlive the session's io_context.
struct PendingCheck {
  std::string base;
  SecretText password_json;
  DeviceIdSource device_id;
  DirectoryCheckOptions options;
  std::chrono::steady_clock::time_point deadline;

  std::mutex mutex;
  // A cancelled wait completes with operation_aborted, which the awaiting
  // session takes as the end of its decision, not as a "no".
  PendingCompletion<asio::error_code, bool> waiter;
  std::atomic<bool> abandoned{false};

  // The thread's.
  std::string url;
  std::string scheme;
  SecretText body;
  CurlPtr<curl_slist> headers;
  Exchange exchange;
  CurlPtr<CURL> easy;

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

}  // namespace directory_detail

namespace {

using directory_detail::PendingCheck;

// Readies the check's request for the multi handle, with what is left of its
// time limit; false when it is not to be asked at all (its answer: no).
bool prepare_exchange(PendingCheck& check) {
  if (check.abandoned) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      check.deadline - std::chrono::steady_clock::now());
  if (left <= std::chrono::milliseconds::zero()) return false;
  check.url = check.base + "/verify-admin-password";
  const std::optional<std::string> scheme = allowed_scheme(check.url);
  if (!scheme) return false;
  check.scheme = *scheme;
  check.easy.reset(curl_easy_init());
  if (!check.easy) return false;

  check.body = request_body(check.password_json, check.device_id ? check.device_id() : "");
  check.headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
  CURL* c = check.easy.get();
  curl_easy_setopt(c, CURLOPT_URL, check.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, check.scheme.c_str());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Each check its own connection, closed when it ends, as a lone exchange
  // would: the multi handle keeps none open between checks.
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!check.options.ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, check.options.ca_file.c_str());
  }
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, check.headers.get());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, check.body.view().data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(check.body.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_answer);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &check.exchange);
  return true;
}

bool admits(const PendingCheck& check, CURLcode result) {
  return result == CURLE_OK && !check.exchange.too_long &&
         directory_answer_admits(check.exchange.answer);
}

// How long the thread sleeps when nothing wakes it (libcurl's own timers
// shorten it).
constexpr int kIdlePollMs = 1000;

}  // namespace

bool DirectoryCheck::submit(std::shared_ptr<PendingCheck> check) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    if (!multi_) {
      ensure_curl_ready();
      multi_.reset(curl_multi_init());
      if (!multi_) return false;
      thread_ = std::jthread([this] { run(); });
    }
    incoming_.push_back(std::move(check));
  }
  wake();
  return true;
}

void DirectoryCheck::wake() {
  std::lock_guard lock(mutex_);
  if (multi_) curl_multi_wakeup(multi_.get());
}

void DirectoryCheck::run() {
  pthread_setname_np(pthread_self(), "pellox-directory");
  CURLM* multi = multi_.get();
  std::map<CURL*, std::shared_ptr<PendingCheck>> active;
  const auto drop = [&](std::map<CURL*, std::shared_ptr<PendingCheck>>::iterator entry) {
    curl_multi_remove_handle(multi, entry->first);
    return active.erase(entry);
  };
  for (;;) {
    std::vector<std::shared_ptr<PendingCheck>> fresh;
    bool stopping = false;
    {
      std::lock_guard lock(mutex_);
      fresh.swap(incoming_);
      stopping = stopping_;
    }
    if (stopping) {
      for (auto& check : fresh) check->finish({}, false);
      while (!active.empty()) {
        active.begin()->second->finish({}, false);
        drop(active.begin());
      }
      return;
    }
    for (auto& check : fresh) {
      bool ready = false;
      try {
        ready = prepare_exchange(*check);
      } catch (const std::exception&) {
        ready = false;
      }
      if (!ready || curl_multi_add_handle(multi, check->easy.get()) != CURLM_OK) {
        check->finish({}, false);
        continue;
      }
      active.emplace(check->easy.get(), std::move(check));
    }
    // An abandoned check's session has already gone on.
    for (auto entry = active.begin(); entry != active.end();) {
      entry = entry->second->abandoned ? drop(entry) : std::next(entry);
    }

    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      const CURLcode result = message->data.result;
      const auto entry = active.find(message->easy_handle);
      if (entry == active.end()) continue;
      entry->second->finish({}, admits(*entry->second, result));
      drop(entry);
    }
    curl_multi_poll(multi, nullptr, 0, kIdlePollMs, nullptr);
  }
}

asio::awaitable<bool> DirectoryCheck::verify_admin_password(const SecretText& sent,
                                                            DeviceIdSource device_id,
                                                            DirectoryCheckOptions options) {
  if (sent.empty()) co_return false;
  auto check = std::make_shared<PendingCheck>();
  check->deadline = std::chrono::steady_clock::now() + options.timeout;
  check->base = directory_base_url();
  check->password_json = json_quoted(sent.view());
  check->device_id = std::move(device_id);
  check->options = std::move(options);

  auto ask = [this, &check](auto handler) {
    // A cancelled wait (the session is stopping) ends at once; the thread
    // drops the exchange when it next looks.
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.assign([this, check](asio::cancellation_type) {
        check->abandoned = true;
        check->finish(asio::error::operation_aborted, false);
        wake();
      });
    }
    {
      std::lock_guard lock(check->mutex);
      check->waiter = PendingCompletion<asio::error_code, bool>(std::move(handler));
    }
    if (!submit(check)) check->finish({}, false);
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>,
                                          void(asio::error_code, bool)>(ask, asio::use_awaitable);
}

}  // namespace pellox
