#include "engine/transport/consent.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <nlohmann/json.hpp>

namespace pellox {

PendingConsents PENDING_CONSENTS;
std::atomic<std::uint64_t> NEXT_CONSENT_REQUEST_ID{1};

namespace {

// Removes the request's entry when its wait ends for any reason, unless the
// page has taken it already.
struct PendingEntry {
  std::uint64_t id;
  ~PendingEntry() {
    std::lock_guard lock(PENDING_CONSENTS.mutex);
    PENDING_CONSENTS.answers.erase(id);
  }
};

}  // namespace

asio::awaitable<bool> ask_for_consent(AppHandle& app, std::string peer_label,
                                      std::chrono::milliseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;

  app.reveal_main_window();
  const std::uint64_t id = NEXT_CONSENT_REQUEST_ID.fetch_add(1);
  auto answer = std::make_shared<ConsentAnswer>(executor, 1);
  {
    std::lock_guard lock(PENDING_CONSENTS.mutex);
    PENDING_CONSENTS.answers.insert_or_assign(id, answer);
  }
  PendingEntry entry{id};

  nlohmann::ordered_json request;
  request["peer"] = std::move(peer_label);
  request["request_id"] = id;
  (void)app.emit("connection-request",
                 request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));

  asio::steady_timer deadline(executor, timeout);
  const auto as_tuple = asio::experimental::as_tuple(asio::use_awaitable);
  auto outcome = co_await (answer->async_receive(as_tuple) || deadline.async_wait(as_tuple));
  if (outcome.index() != 0) co_return false;
  const auto [error, allow] = std::get<0>(outcome);
  co_return !error && allow;
}

void answer_connection_request(std::uint64_t request_id, bool allow) {
  std::lock_guard lock(PENDING_CONSENTS.mutex);
  auto entry = PENDING_CONSENTS.answers.find(request_id);
  if (entry == PENDING_CONSENTS.answers.end()) return;
  entry->second->try_send(asio::error_code{}, allow);
  PENDING_CONSENTS.answers.erase(entry);
}

}  // namespace pellox
