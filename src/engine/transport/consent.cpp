/*
 * Parks a coroutine on a channel until the page answers or a timer runs out. The asking side files
 * the channel in a map under a new id and emits that id; the answering side finds the channel by
 * it, sends the verdict and erases the entry. The map's mutex guards both sides and is never held
 * across an await.
 */
#include "engine/transport/consent.h"

#include <asio.hpp>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

namespace pellox {

namespace {

// Removes the request's entry when its wait ends for any reason, unless the
// page has taken it already.
struct PendingEntry {
  PendingConsents& consents;
  std::uint64_t id;
  ~PendingEntry() {
    std::lock_guard lock(consents.mutex);
    consents.answers.erase(id);
  }
};

}  // namespace

asio::awaitable<bool> ask_for_consent(PendingConsents& consents, AppHandle& app,
                                      std::string peer_label, std::chrono::milliseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;

  app.reveal_main_window();
  const std::uint64_t id = consents.next_consent_request_id.fetch_add(1);
  // Room for one message lets `try_send` leave the answer there even if the receive has not begun
  // yet.
  auto answer = std::make_shared<ConsentAnswer>(executor, 1);
  {
    std::lock_guard lock(consents.mutex);
    // Filed before the event goes out, so that even an immediate answer finds its entry.
    consents.answers.insert_or_assign(id, answer);
  }
  PendingEntry entry{consents, id};

  nlohmann::ordered_json request;
  request["peer"] = std::move(peer_label);
  request["request_id"] = id;
  (void)app.emit("connection-request",
                 request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));

  asio::steady_timer deadline(executor, timeout);
  const auto as_tuple = asio::experimental::as_tuple(asio::use_awaitable);
  // The first to finish cancels the other: index 0 is the answer, index 1 the timer. Errors arrive
  // as tuple values instead of exceptions.
  auto outcome = co_await (answer->async_receive(as_tuple) || deadline.async_wait(as_tuple));
  if (outcome.index() != 0) co_return false;
  const auto [error, allow] = std::get<0>(outcome);
  co_return !error && allow;
}

void answer_connection_request(PendingConsents& consents, std::uint64_t request_id, bool allow) {
  std::lock_guard lock(consents.mutex);
  auto entry = consents.answers.find(request_id);
  if (entry == consents.answers.end()) return;
  entry->second->try_send(asio::error_code{}, allow);
  consents.answers.erase(entry);
}

}  // namespace pellox
