// The organization-admin password check against the directory service, and
// the process-wide directory address it goes to.
//
// Sessions await `verify_admin_password` on their own task; the blocking HTTP
// exchange runs on a small worker pool of its own, so no runtime thread waits
// for the network. The page command thread calls `store_directory_base_url`.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <asio.hpp>

namespace pellox {

// Lock-protected text; starts with the built-in directory address.
struct DirectoryBaseUrl {
  std::mutex mutex;
  std::string url;
};
extern DirectoryBaseUrl DIRECTORY_BASE_URL;

// The body of `set_directory_base_url`: trims Unicode white space and every
// trailing "/"; an address that ends up empty leaves the stored one as it was.
void store_directory_base_url(std::string_view url);
std::string directory_base_url();

// The host's own device ID; may create it on first use (blocking file I/O, so
// it is called on the worker pool).
using DeviceIdSource = std::function<std::string()>;

struct DirectoryCheckOptions {
  // For the whole exchange, connecting to the end of the answer's body.
  std::chrono::milliseconds timeout{8000};
  // Empty: verify the server against the system's certificate store. Tests
  // name the file of their own certificate authority here.
  std::string ca_file;
};

// The largest directory answer read; a longer one answers false.
inline constexpr std::size_t MAX_DIRECTORY_ANSWER_LEN = 64 * 1024;

// POSTs {"password","pellox_id"} to "{base}/verify-admin-password" and answers
// true only when the answer's body is a JSON object whose `valid` is the JSON
// value true. Empty passwords, addresses that are not https (or http to a
// loopback address), failures, time-outs, redirects and answers that are not
// JSON all answer false, without a log line. Cancelling the await abandons the
// exchange promptly.
asio::awaitable<bool> verify_admin_password(std::string sent, DeviceIdSource device_id,
                                            DirectoryCheckOptions options);

}  // namespace pellox
