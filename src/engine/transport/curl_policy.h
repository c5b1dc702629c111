// What every outgoing HTTP request of Pellox obeys (the directory check, the
// update feed): https only, except plain http to this machine, so that a
// mistyped or hostile address never sends anything in clear over a network.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

namespace pellox {

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
template <typename T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

// Runs libcurl's process set-up once, whichever thread asks first.
void ensure_curl_ready();

// "localhost", 127.0.0.0/8, ::1 and ::ffff:127.0.0.0/104 (brackets allowed).
bool is_loopback_host(std::string host);

// The scheme libcurl may use for `url` ("https", or "http" to a loopback
// host), or none when the address must not be asked at all. Decided from the
// text alone, before any connection.
std::optional<std::string> allowed_scheme(const std::string& url);

}  // namespace pellox
