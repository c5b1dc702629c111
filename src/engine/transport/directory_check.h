// The organization-admin password check against the directory service, and
// the engine's directory address it goes to (DIRECTORY_BASE_URL).
//
// Sessions await `verify_admin_password` on their own task; the blocking HTTP
// exchange runs on a small worker pool of its own, so no runtime thread waits
// for the network. The page command thread calls `store_directory_base_url`.
// stop() abandons nothing but waits for the exchanges in progress (each ends
// within its time-out) and joins the workers; the destructor does the same.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "engine/core/secret_text.h"

namespace pellox {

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
inline constexpr std::size_t kMaxDirectoryAnswerLen = 64 * 1024;

class DirectoryCheck {
 public:
  DirectoryCheck();
  DirectoryCheck(const DirectoryCheck&) = delete;
  DirectoryCheck& operator=(const DirectoryCheck&) = delete;
  ~DirectoryCheck();

  // The body of `set_directory_base_url`: trims Unicode white space and every
  // trailing "/"; an address that ends up empty leaves the stored one as it was.
  void store_directory_base_url(std::string_view url);
  // Starts with the built-in directory address.
  std::string directory_base_url() const;

  // POSTs {"password","pellox_id"} to "{base}/verify-admin-password" and
  // answers true only when the answer's body is a JSON object whose `valid`
  // is the JSON value true. Empty passwords, addresses that are not https (or
  // http to a loopback address), failures, time-outs, redirects and answers
  // that are not JSON all answer false, without a log line. Cancelling the
  // await abandons the exchange promptly and throws operation_aborted (a
  // cancelled check has no answer). `sent` is read before the first
  // suspension only.
  asio::awaitable<bool> verify_admin_password(const SecretText& sent, DeviceIdSource device_id,
                                              DirectoryCheckOptions options);

  void stop();

 private:
  mutable std::mutex mutex_;
  std::string directory_base_url_;
  asio::thread_pool workers_{2};
};

}  // namespace pellox
