// The consent prompt: a session asks the host's user, through the page, whether
// a viewer may join, and the page answers with `respond_to_connection`.
//
// Sessions await `ask_for_consent` on their own task; `answer_connection_request`
// runs on whatever thread serves the page command. Several prompts may wait at
// once, each under its own request id.
#pragma once

#include <asio/experimental/concurrent_channel.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/error_code.hpp>

#include "engine/core/app_handle.h"

namespace pellox {

using ConsentAnswer = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

// One engine's prompts: an entry per prompt that waits for its user's answer
// (PENDING_CONSENTS) and the next request id (NEXT_CONSENT_REQUEST_ID).
struct PendingConsents {
  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<ConsentAnswer>> answers;
  // Never reset, so a request id is never issued twice while the engine runs.
  std::atomic<std::uint64_t> next_consent_request_id{1};
};

inline constexpr std::chrono::milliseconds kConsentTimeout{30000};

// Reveals the main window, emits "connection-request" {"peer","request_id"}
// and waits at most `timeout` for the answer; true admits. On a time-out, and
// when the await is cancelled, the request's entry is removed, so a later
// answer finds nothing.
asio::awaitable<bool> ask_for_consent(PendingConsents& consents, AppHandle& app,
                                      std::string peer_label,
                                      std::chrono::milliseconds timeout = kConsentTimeout);

// The body of `respond_to_connection`. An id without an entry (never issued,
// answered already, timed out) changes nothing.
void answer_connection_request(PendingConsents& consents, std::uint64_t request_id, bool allow);

}  // namespace pellox
