// One GET to the update feed over libcurl: verified https (or http to this
// machine), no redirects, the body capped. Blocking; any worker thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace pellox {

struct FeedAnswer {
  long status = 0;
  std::string body;
};

struct FeedRequest {
  std::string url;
  std::string accept;
  std::size_t max_body = 0;
  // Empty: the system's certificate store.
  std::string ca_file;
  // Called once a 2xx answer's headers are in, with its announced length.
  std::function<void(std::optional<std::uint64_t> total)> on_started;
  // Called after each piece of a 2xx answer's body, with the bytes so far.
  std::function<void(std::uint64_t received)> on_received;
};

// The answer of any status. Fails, without sending anything, for an address
// that is neither https nor http to a loopback host; fails when the exchange
// fails, `stop` is raised, or the body would exceed `max_body`.
std::expected<FeedAnswer, std::string> feed_get(const FeedRequest& request, std::stop_token stop);

}  // namespace pellox
