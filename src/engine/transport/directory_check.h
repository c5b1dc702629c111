// The organization-admin password check against the directory service, and
// the engine's directory address it goes to (DIRECTORY_BASE_URL).
//
// Sessions await `verify_admin_password` on their own task. The HTTP
// exchanges all run side by side on one thread of the check's own
// ("pellox-directory", started by the first check), so no runtime thread
// waits for the network and no check waits for another: each one's time
// limit runs from the session's call. The page command thread calls
// `store_directory_base_url`. stop() abandons the exchanges in progress
// (their waits answer false) and joins the thread; the destructor does the
// same.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/awaitable.hpp>

#include "engine/core/secret_text.h"

namespace pellox {

// The host's own device ID; may create it on first use (blocking file I/O, so
// it is called on the check's thread).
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

namespace directory_detail {
struct PendingCheck;
struct MultiCleanup {
  void operator()(void* multi) const;
};
}  // namespace directory_detail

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
  // False while the address names a host under the reserved ".invalid"
  // domain (the placeholder of a build without a directory): no directory
  // can answer there, so there is nothing to ask.
  bool has_directory() const;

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
  using PendingCheck = directory_detail::PendingCheck;

  // Hands `check` to the thread (starting it first); false once stopped.
  bool submit(std::shared_ptr<PendingCheck> check);
  // Makes the thread look at its checks now.
  void wake();
  void run();

  mutable std::mutex mutex_;
  std::string directory_base_url_;
  // Checks the thread has not taken yet.
  std::vector<std::shared_ptr<PendingCheck>> incoming_;
  bool stopping_ = false;
  // Made with the thread; gone with the check.
  std::unique_ptr<void, directory_detail::MultiCleanup> multi_;
  std::jthread thread_;
};

}  // namespace pellox
