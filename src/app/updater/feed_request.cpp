/*
 * Performs one blocking HTTP GET with libcurl and answers the status with the whole body, or an
 * error text. feed_get checks the URL's scheme, hands curl's callbacks one Transfer on its own
 * stack and runs the request on the calling thread. The callbacks collect the body, tell the
 * request's observers and note why they ended a transfer. A status such as 404 still counts as an
 * answer, not an error.
 */
#include "app/updater/feed_request.h"

#include <curl/curl.h>

#include <string_view>

#include "engine/transport/curl_policy.h"

namespace pellox {

namespace {

// curl keeps a raw pointer to this, so it must stay in place until curl_easy_perform returns.
struct Transfer {
  const FeedRequest* request = nullptr;
  CURL* curl = nullptr;
  std::stop_token stop;
  std::string body;
  bool too_long = false;
  bool started = false;
  // A callback threw (out of memory, or the caller's observer).
  bool failed = false;

  bool is_success() const {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status < 300;
  }
};

// The blank line that ends a header block; after a 1xx answer another follows.
// No exception may leave these C callbacks: one ends the transfer instead.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  const std::string_view line(data, bytes);
  // A 100 block also ends in a blank line but fails is_success(), so the report waits for the 2xx
  // block; `started` keeps it to one.
  if ((line == "\r\n" || line == "\n") && !transfer->started && transfer->is_success()) {
    transfer->started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (transfer->request->on_started) {
      try {
        // curl gives -1 when the server names no length; the observer then gets nullopt.
        transfer->request->on_started(length >= 0 ? std::optional<std::uint64_t>(length)
                                                  : std::nullopt);
      } catch (...) {
        transfer->failed = true;
        return 0;
      }
    }
  }
  return bytes;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  // Tested before appending: with max_body 100 and 90 bytes held, a chunk of 10 fits and one of 11
  // ends the transfer.
  if (transfer->body.size() + bytes > transfer->request->max_body) {
    transfer->too_long = true;
    return 0;
  }
  try {
    transfer->body.append(data, bytes);
    // The body of a non-2xx answer is collected too, but not reported as progress.
    if (transfer->started && transfer->request->on_received) {
      transfer->request->on_received(transfer->body.size());
    }
  } catch (...) {
    transfer->failed = true;
    return 0;
  }
  return bytes;
}

// curl also calls this while no data arrives, so a stop request ends a stalled transfer; non-zero
// gives CURLE_ABORTED_BY_CALLBACK.
int on_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

}  // namespace

std::expected<FeedAnswer, std::string> feed_get(const FeedRequest& request, std::stop_token stop) {
  ensure_curl_ready();
  const std::optional<std::string> scheme = allowed_scheme(request.url);
  if (!scheme) {
    return std::unexpected("refused to fetch " + request.url +
                           ": only https, or http to this machine, is allowed");
  }
  CurlPtr<CURL> curl(curl_easy_init());
  if (!curl) return std::unexpected("the HTTP client could not start");
  CurlPtr<curl_slist> headers;
  if (!request.accept.empty()) {
    headers.reset(curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));
  }

  Transfer transfer;
  transfer.request = &request;
  transfer.curl = curl.get();
  transfer.stop = std::move(stop);
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, scheme->c_str());
  // A redirect could lead to an address that allowed_scheme never checked, so a 302 comes back as
  // the answer itself.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  // Progress calls are off by default; without this on_tick would never run and a stop would go
  // unnoticed.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_tick);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  const CURLcode result = curl_easy_perform(c);
  // The flags are read before the general result test: a callback that returns 0 shows up in curl
  // only as a write error, which would hide the real reason.
  if (transfer.too_long || result == CURLE_FILESIZE_EXCEEDED) {
    return std::unexpected(request.url + " answered more than the " +
                           std::to_string(request.max_body) + " bytes allowed");
  }
  if (transfer.failed) return std::unexpected("the request to " + request.url + " was abandoned");
  if (result == CURLE_ABORTED_BY_CALLBACK) {
    return std::unexpected("the request to " + request.url + " was stopped");
  }
  if (result != CURLE_OK) {
    // curl does not fill the buffer for every failure, so its generic text stands in.
    return std::unexpected("the request to " + request.url + " failed: " +
                           (error[0] ? std::string(error) : curl_easy_strerror(result)));
  }
  FeedAnswer answer;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(transfer.body);
  return answer;
}

}  // namespace pellox
