// A relay for tests, on 127.0.0.1 or an address the test names, speaking the relay protocol over
// real sockets: reads each connection's hello (recording its raw bytes), holds host connections by
// their ID, answers a viewer {"ok":true} and pipes bytes both ways between it and the host it
// names, or {"error":...} when that host is not there. It can instead answer viewers with scripted
// bytes, close hosts right after their hello, and go down and come back on the same port.
// Everything runs on the test's io_context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

namespace pellox::test {

class RelayFake {
 public:
  // Listens at once on a free port of 127.0.0.1, or of `host` (an IPv4
  // address of this machine, for a relay that other namespaces reach).
  explicit RelayFake(asio::io_context& io, const std::string& host = "127.0.0.1");
  ~RelayFake();
  RelayFake(const RelayFake&) = delete;
  RelayFake& operator=(const RelayFake&) = delete;

  std::uint16_t port() const { return port_; }
  std::string address() const;  // "{host}:{port}"

  // Relay down: stops listening and closes every connection it has.
  void stop();
  // Listens again on the same port.
  void start();

  // Every hello received, length bytes included, in order of arrival.
  std::vector<std::vector<std::uint8_t>> hellos() const;
  std::size_t host_hellos() const;
  // Hosts held for pairing right now.
  std::size_t waiting_hosts() const;
  std::size_t pairings() const;

  void close_hosts_after_hello(bool close);
  // Sends exactly these bytes to every later viewer instead of pairing it,
  // then closes its connection.
  void answer_viewers_with(std::vector<std::uint8_t> raw);

  struct State;

 private:
  void listen();

  asio::io_context& io_;
  asio::ip::address_v4 host_;
  std::uint16_t port_ = 0;
  std::shared_ptr<State> state_;
};

// The 4-byte big-endian length followed by `body`.
std::vector<std::uint8_t> framed(std::string_view body);

}  // namespace pellox::test
