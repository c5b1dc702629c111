/*
 * Decides from an address's text whether a request may be made and with which scheme. libcurl's
 * own parser splits the URL, and the host matters only for plain http.
 */
#include "engine/transport/curl_policy.h"

#include <arpa/inet.h>

#include <mutex>

namespace pellox {

void ensure_curl_ready() {
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_loopback_host(std::string host) {
  if (host == "localhost") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    // libcurl returns an IPv6 host in brackets, which `inet_pton` does not accept.
    host = host.substr(1, host.size() - 2);
  }
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // The mapped IPv4 address fills bytes 12 to 15.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

std::optional<std::string> allowed_scheme(const std::string& url) {
  CurlPtr<CURLU> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* scheme = nullptr;
  char* host = nullptr;
  std::optional<std::string> allowed;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    std::string s = scheme;
    if (s == "https" || (s == "http" && is_loopback_host(host))) allowed = s;
  }
  curl_free(scheme);
  curl_free(host);
  return allowed;
}

}  // namespace pellox
