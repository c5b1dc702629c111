/*
 * Accepts connections and starts a coroutine for each, which reads a length-prefixed JSON hello
 * and acts on its role. A host's socket is parked in a map under its ID; a viewer naming that ID
 * takes it out, gets an answer, and two coroutines then copy bytes in opposite directions until
 * either side ends. The shared state has no lock, so the io_context and the test's calls must run
 * on one thread. Stopping closes the sockets, which makes pending operations fail and the
 * coroutines finish.
 */
#include "relay_fake.h"

#include <asio.hpp>

#include <algorithm>
#include <array>
#include <asio/experimental/as_tuple.hpp>
#include <nlohmann/json.hpp>

namespace pellox::test {

using Socket = asio::ip::tcp::socket;
using SocketPtr = std::shared_ptr<Socket>;

// Coroutines hold this through shared pointers, so one that resumes after the RelayFake is
// destroyed still finds it. The connection list is weak, letting finished sockets go, while the
// hosts map owns its sockets and keeps them open once their coroutine has returned.
struct RelayFake::State {
  std::shared_ptr<asio::ip::tcp::acceptor> acceptor;
  std::vector<std::weak_ptr<Socket>> connections;
  std::map<std::string, SocketPtr> hosts;
  std::vector<std::vector<std::uint8_t>> hellos;
  std::size_t host_hellos = 0;
  std::size_t pairings = 0;
  bool close_hosts = false;
  std::optional<std::vector<std::uint8_t>> viewer_answer;
};

namespace {

// Errors come back as the first tuple element instead of being thrown, so each step can end its
// coroutine quietly.
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t kMaxHello = 64 * 1024;

void close_socket(Socket& socket) {
  asio::error_code ignored;
  socket.shutdown(Socket::shutdown_both, ignored);
  socket.close(ignored);
}

asio::awaitable<bool> write_bytes(Socket& socket, const std::vector<std::uint8_t>& bytes) {
  auto [error, count] = co_await asio::async_write(socket, asio::buffer(bytes), kAsTuple);
  co_return !error;
}

asio::awaitable<void> pipe_one_way(SocketPtr from, SocketPtr to) {
  std::array<std::uint8_t, 16 * 1024> buffer{};
  for (;;) {
    auto [read_error, count] = co_await from->async_read_some(asio::buffer(buffer), kAsTuple);
    if (read_error) break;
    auto [write_error, written] =
        co_await asio::async_write(*to, asio::buffer(buffer.data(), count), kAsTuple);
    if (write_error) break;
  }
  // Closing both sockets makes the pipe running the other way fail as well, so neither is left
  // waiting. The second pipe then closes them again, which is why close_socket ignores errors.
  close_socket(*from);
  close_socket(*to);
}

asio::awaitable<void> serve_connection(std::shared_ptr<RelayFake::State> state, SocketPtr socket) {
  std::array<std::uint8_t, 4> length_bytes{};
  auto [length_error, length_count] =
      co_await asio::async_read(*socket, asio::buffer(length_bytes), kAsTuple);
  if (length_error) co_return;
  // Big-endian length: bytes 0, 0, 1, 2 give 258. It is checked against the limit before a body of
  // that size is allocated.
  const std::size_t length = (std::size_t{length_bytes[0]} << 24) |
                             (std::size_t{length_bytes[1]} << 16) |
                             (std::size_t{length_bytes[2]} << 8) | length_bytes[3];
  if (length > kMaxHello) co_return close_socket(*socket);
  std::vector<std::uint8_t> body(length);
  auto [body_error, body_count] = co_await asio::async_read(*socket, asio::buffer(body), kAsTuple);
  if (body_error) co_return;
  std::vector<std::uint8_t> raw(4 + body.size());
  std::copy(length_bytes.begin(), length_bytes.end(), raw.begin());
  std::copy(body.begin(), body.end(), raw.begin() + 4);
  // Recorded before parsing, so a hello with malformed JSON still shows up in hellos().
  state->hellos.push_back(raw);

  // With exceptions turned off, bad JSON yields a discarded value, which is not an object and so
  // closes the connection.
  const auto hello = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (!hello.is_object() || !hello.contains("role") || !hello.contains("id")) {
    co_return close_socket(*socket);
  }
  const std::string role = hello.value("role", "");
  const std::string id = hello.value("id", "");
  if (role == "host") {
    ++state->host_hellos;
    if (state->close_hosts) co_return close_socket(*socket);
    // A second host with the same ID replaces the first, whose connection is closed.
    if (auto old = state->hosts.find(id); old != state->hosts.end()) close_socket(*old->second);
    state->hosts[id] = socket;
    co_return;
  }
  if (role != "viewer") co_return close_socket(*socket);
  // Tested before the host lookup, so a scripted answer leaves a waiting host in the map.
  if (state->viewer_answer) {
    co_await write_bytes(*socket, *state->viewer_answer);
    co_return close_socket(*socket);
  }
  auto host = state->hosts.find(id);
  if (host == state->hosts.end()) {
    const auto refusal = framed(R"({"error":"host not online"})");
    co_await write_bytes(*socket, refusal);
    co_return close_socket(*socket);
  }
  SocketPtr paired = host->second;
  // Removed before the next suspension point, so another viewer served meanwhile cannot be given
  // the same host.
  state->hosts.erase(host);
  ++state->pairings;
  const auto paired_answer = framed(R"({"ok":true})");
  const bool answered = co_await write_bytes(*socket, paired_answer);
  if (!answered) co_return close_socket(*paired);
  auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, pipe_one_way(paired, socket), asio::detached);
  co_await pipe_one_way(socket, paired);
}

asio::awaitable<void> accept_loop(std::shared_ptr<RelayFake::State> state,
                                  std::shared_ptr<asio::ip::tcp::acceptor> acceptor) {
  for (;;) {
    auto [error, socket] = co_await acceptor->async_accept(kAsTuple);
    // Closing the acceptor ends the loop here. The loop keeps its own pointer because start() puts
    // a new acceptor into the state.
    if (error) co_return;
    auto shared = std::make_shared<Socket>(std::move(socket));
    state->connections.push_back(shared);
    asio::co_spawn(acceptor->get_executor(), serve_connection(state, shared), asio::detached);
  }
}

}  // namespace

std::vector<std::uint8_t> framed(std::string_view body) {
  std::vector<std::uint8_t> bytes(4 + body.size());
  // A body of 258 bytes shifts by 24, 16, 8 and 0 to give 0, 0, 1, 2.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(body.size() >> (24 - 8 * i));
  std::copy(body.begin(), body.end(), bytes.begin() + 4);
  return bytes;
}

RelayFake::RelayFake(asio::io_context& io, const std::string& host)
    : io_(io), host_(asio::ip::make_address_v4(host)), state_(std::make_shared<State>()) {
  listen();
}

RelayFake::~RelayFake() { stop(); }

std::vector<std::vector<std::uint8_t>> RelayFake::hellos() const { return state_->hellos; }
std::size_t RelayFake::host_hellos() const { return state_->host_hellos; }
std::size_t RelayFake::waiting_hosts() const { return state_->hosts.size(); }
std::size_t RelayFake::pairings() const { return state_->pairings; }
void RelayFake::close_hosts_after_hello(bool close) { state_->close_hosts = close; }
void RelayFake::answer_viewers_with(std::vector<std::uint8_t> raw) {
  state_->viewer_answer = std::move(raw);
}

std::string RelayFake::address() const { return host_.to_string() + ":" + std::to_string(port_); }

void RelayFake::listen() {
  // The port is 0 on the first call, so the system picks one; it is saved below and later calls
  // bind the same port again.
  const asio::ip::tcp::endpoint endpoint(host_, port_);
  state_->acceptor = std::make_shared<asio::ip::tcp::acceptor>(io_, endpoint.protocol());
  // Must be set before bind, or lingering connections from an earlier run could block reuse of the
  // port.
  state_->acceptor->set_option(asio::socket_base::reuse_address(true));
  state_->acceptor->bind(endpoint);
  state_->acceptor->listen();
  port_ = state_->acceptor->local_endpoint().port();
  asio::co_spawn(io_, accept_loop(state_, state_->acceptor), asio::detached);
}

void RelayFake::stop() {
  if (state_->acceptor) {
    asio::error_code ignored;
    state_->acceptor->close(ignored);
  }
  // Hellos, counters and scripted behaviour are kept, so a test can count across a restart.
  // Calling this again finds the lists empty and does no more.
  for (auto& weak : state_->connections) {
    if (auto socket = weak.lock()) close_socket(*socket);
  }
  state_->connections.clear();
  state_->hosts.clear();
}

void RelayFake::start() {
  stop();
  listen();
}

}  // namespace pellox::test
