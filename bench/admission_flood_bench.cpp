// Whether an honest viewer still gets in while a flood of connections that
// never get admitted hammers the LAN listener: for each way of flooding, ten
// honest viewers one after the other, each counted as admitted when its
// answer comes within 5 s of its connect. The listener runs as the program
// runs it (its own strand on a runtime of 4 threads, the default places);
// the flood runs on a thread of its own, from 8 or 40 other loopback
// addresses or from the honest viewer's own one (as behind one NAT).
//
// Counters: `admitted` (of 10), `median_ms` of the admitted ones, and
// `dials_per_s`, how fast the flood connected.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/app_handle.h"
#include "engine/core/logger.h"
#include "engine/secure/connection_halves.h"
#include "engine/secure/secure_channel.h"
#include "engine/secure/secure_reader.h"
#include "engine/secure/secure_writer.h"
#include "engine/transport/tcp_host_listener.h"
#include "engine/wire/wire_codec.h"

namespace pellox {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
// Makes an awaited operation answer a tuple of error code and results instead of throwing. A
// refused connect or a closed connection is then an ordinary value, and the endless loop in
// keep_one goes on to its next dial.
const auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Answers success for each event and drops it, so the listener runs without a window behind it.
class QuietApp final : public AppHandle {
 public:
  std::expected<void, std::string> emit(std::string_view, std::string) override { return {}; }
  void reveal_main_window() override {}
};

// Drops the lines, so that a flood of rejected connections does not also measure the cost of
// printing them.
class QuietLogger final : public Logger {
 public:
  void info(std::string_view) override {}
  void error(std::string_view) override {}
};

// How far a flood connection goes before it falls silent: idle sends nothing after the TCP
// connect, half_handshake sends a few bytes, silent_secure completes the secure channel but never
// sends a password.
enum class Kind { idle, half_handshake, silent_secure };

struct Flood {
  Kind kind;
  std::size_t connections;
  // How long each connection stays before it dials again; none: until the
  // host closes it.
  std::optional<std::chrono::milliseconds> redial_after;
};

// `last` must be 0 to 255, since make_address throws on text that is no address.
asio::ip::address loopback(int last) {
  return asio::ip::make_address("127.0.0." + std::to_string(last));
}

// Keeps the flood's connections going until it is dropped.
class Flooder {
 public:
  // Deals the connections out to the addresses in turn: 500 over 8 addresses gives the first four
  // 63 each and the others 62. `from` must not be empty, because the index is taken modulo its
  // size. The coroutines are spawned before the thread starts, so run() finds work and does not
  // return at once.
  Flooder(asio::ip::tcp::endpoint host, Flood flood, std::vector<asio::ip::address> from)
      : host_(host), flood_(flood), from_(std::move(from)) {
    for (std::size_t i = 0; i < flood_.connections; ++i) {
      asio::co_spawn(io_, keep_one(from_[i % from_.size()]), asio::detached);
    }
    thread_ = std::thread([this] { io_.run(); });
  }
  // The coroutines never finish by themselves, so the context has to be stopped before the join,
  // which would otherwise wait forever. Connections still open are closed when the context
  // destroys the suspended coroutines.
  ~Flooder() {
    io_.stop();
    thread_.join();
  }
  // Read from the benchmark's thread while the flood's thread counts, hence the atomic.
  std::uint64_t dials() const { return dials_.load(); }

 private:
  // Keeps one connection open without sending, until the host closes it or redial_after has
  // passed.
  asio::awaitable<void> hold(asio::ip::tcp::socket& socket) {
    std::array<std::uint8_t, 256> sink{};
    // Without a redial time the timer is set to the end of the clock's range, so in practice only
    // the host ends the connection.
    const auto until =
        flood_.redial_after ? Clock::now() + *flood_.redial_after : Clock::time_point::max();
    asio::steady_timer timer(io_, until);
    // Closing the socket is what ends the loop below: the pending read completes with an error. A
    // cancelled timer comes here with an error and closes nothing.
    timer.async_wait([&socket](const asio::error_code& error) {
      asio::error_code ignored;
      if (!error) socket.close(ignored);
    });
    for (;;) {
      auto [error, n] = co_await socket.async_read_some(asio::buffer(sink), kAsTuple);
      if (error) break;
    }
    timer.cancel();
  }

  // One place in the flood: each round dials with a new socket, goes as far as the kind says,
  // holds, and starts again, so the number of places stays constant.
  asio::awaitable<void> keep_one(asio::ip::address from) {
    for (;;) {
      asio::ip::tcp::socket socket(io_);
      asio::error_code error;
      socket.open(asio::ip::tcp::v4(), error);
      // Port 0 lets the system pick the source port; the bound address is the one the listener
      // sees as the peer's.
      if (!error) socket.bind({from, 0}, error);
      // Open and bind fail without suspending, for example when descriptors run out. Retrying
      // without this pause would spin on the flood's only thread and starve its other coroutines.
      if (error) {
        asio::steady_timer pause(io_, 10ms);
        co_await pause.async_wait(kAsTuple);
        continue;
      }
      auto [connect_error] = co_await socket.async_connect(host_, kAsTuple);
      // Counted before the error is looked at, so failed connects are dials too.
      ++dials_;
      if (connect_error) continue;
      if (flood_.kind == Kind::half_handshake) {
        const std::array<std::uint8_t, 6> part = {0, 0, 0, 32, 1, 2};
        co_await asio::async_write(socket, asio::buffer(part), kAsTuple);
      }
      if (flood_.kind == Kind::silent_secure) {
        // The split takes the socket over, so the hold below has to reach it through the channel's
        // read half. The channel stays in scope for as long as the connection is held.
        ConnectionHalves halves = split_connection(std::move(socket));
        auto channel =
            co_await initiate_secure_channel(std::move(halves.read), std::move(halves.write));
        if (!channel) continue;
        co_await hold(channel->reader.read_half().socket());
      } else {
        co_await hold(socket);
      }
    }
  }

  asio::io_context io_;
  const asio::ip::tcp::endpoint host_;
  const Flood flood_;
  const std::vector<asio::ip::address> from_;
  std::atomic<std::uint64_t> dials_{0};
  std::thread thread_;
};

// One honest viewer: connect, handshake, password, answer; the time it took
// when it was admitted within `limit`.
std::optional<Clock::duration> honest_viewer(const asio::ip::tcp::endpoint& host,
                                             const asio::ip::address& from, Clock::duration limit) {
  asio::io_context io;
  // Unset means no answer came, false that the answer was not an acceptance; both end as not
  // admitted.
  std::optional<bool> admitted;
  asio::ip::tcp::socket socket(io);
  // Points at the socket that owns the connection at the moment, for the close after the run. The
  // split leaves `socket` moved from, so the coroutine redirects the pointer once the channel
  // stands.
  asio::ip::tcp::socket* open = &socket;
  std::optional<SecureChannel> channel;
  const auto started = Clock::now();
  auto run = [&]() -> asio::awaitable<void> {
    socket.open(asio::ip::tcp::v4());
    socket.bind({from, 0});
    auto [error] = co_await socket.async_connect(host, kAsTuple);
    if (error) co_return;
    ConnectionHalves halves = split_connection(std::move(socket));
    auto secure = co_await initiate_secure_channel(std::move(halves.read), std::move(halves.write));
    if (!secure) co_return;
    // Kept outside the coroutine, so the socket behind `open` still exists once the coroutine has
    // ended.
    channel.emplace(std::move(*secure));
    open = &channel->reader.read_half().socket();
    const auto auth = encode_transport_message(msg::Auth{.password = "pw"});
    if (!co_await write_secure_message(channel->writer, auth)) co_return;
    const auto answer = co_await read_secure_message(channel->reader, 64 * 1024);
    if (!answer) co_return;
    const auto message = decode_transport_message(*answer);
    admitted = message && *message == TransportMessage(msg::AuthResult{.accepted = true});
  };
  asio::co_spawn(io, run(), asio::detached);
  // Returns as soon as the coroutine is done, or at the limit with it still suspended.
  io.run_for(limit);
  const auto took = Clock::now() - started;
  asio::error_code ignored;
  // Closing makes a read still waiting for the answer fail, so the coroutine can finish. The
  // restart is needed because a context that ran out of work would return from the second run at
  // once. The time was taken before, so this cleanup is not counted.
  open->close(ignored);
  io.restart();
  io.run_for(1s);
  if (admitted && *admitted) return took;
  return std::nullopt;
}

// Binding to port 0 has the system choose a port; the probe closes on return, which frees it for
// the listener.
std::uint16_t free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
  return probe.local_endpoint().port();
}

enum class From { other8, other40, own };

void honest_viewers_under(benchmark::State& state, Flood flood, From from) {
  const asio::ip::address honest = loopback(2);
  std::vector<asio::ip::address> attackers;
  if (from == From::own) attackers.push_back(honest);
  const int other = from == From::other8 ? 8 : from == From::other40 ? 40 : 0;
  for (int i = 0; i < other; ++i) attackers.push_back(loopback(10 + i));

  for (auto _ : state) {
    asio::thread_pool runtime(4);
    HostLinkConfig config;
    config.app = std::make_shared<QuietApp>();
    config.log = std::make_shared<QuietLogger>();
    config.keyframe_request = std::make_shared<std::atomic<bool>>(false);
    config.peers = std::make_shared<PeerList>();
    config.admission.unattended_password = "pw";
    const std::uint16_t port = free_port();
    const asio::ip::tcp::endpoint host{asio::ip::address_v4::loopback(), port};
    asio::co_spawn(asio::make_strand(runtime),
                   host_listener("127.0.0.1:" + std::to_string(port), config), asio::detached);
    // Gives the listener time to bind before the first dial.
    std::this_thread::sleep_for(200ms);

    int admitted = 0;
    std::vector<double> times_ms;
    double dials_per_s = 0;
    {
      Flooder flooder(host, flood, attackers);
      std::this_thread::sleep_for(1s);  // every place taken before the viewers come
      const auto counted_from = Clock::now();
      // The baseline is read after the first second, so the opening burst of connects stays out of
      // the rate.
      const std::uint64_t dials_before = flooder.dials();
      for (int i = 0; i < 10; ++i) {
        if (auto took = honest_viewer(host, honest, 5s)) {
          ++admitted;
          times_ms.push_back(std::chrono::duration<double, std::milli>(*took).count());
        }
      }
      const double seconds = std::chrono::duration<double>(Clock::now() - counted_from).count();
      dials_per_s = static_cast<double>(flooder.dials() - dials_before) / seconds;
    }
    // The flood is gone by now, as its block has ended. The stop has to come before the join,
    // which waits for the listener's work to end.
    config.stop.raise();
    runtime.join();
    std::sort(times_ms.begin(), times_ms.end());
    state.counters["admitted"] = admitted;
    // The upper middle value: of ten times the sixth smallest, index 5. With nobody admitted it is
    // 0, so it means something only beside `admitted`.
    state.counters["median_ms"] = times_ms.empty() ? 0 : times_ms[times_ms.size() / 2];
    state.counters["dials_per_s"] = dials_per_s;
  }
}

const Flood kIdle16{Kind::idle, 16, std::nullopt};
const Flood kIdle500{Kind::idle, 500, std::nullopt};
// At most 500 / 0.05 s = 10,000 dials a second, less whatever connecting takes.
const Flood kIdle500Redialling{Kind::idle, 500, 50ms};
const Flood kHalf500{Kind::half_handshake, 500, std::nullopt};
const Flood kSilent16{Kind::silent_secure, 16, std::nullopt};
const Flood kSilent32Redialling{Kind::silent_secure, 32, 1000ms};
const Flood kSilent500{Kind::silent_secure, 500, std::nullopt};

// Makes three benchmarks of one flood, one per choice of addresses. A single iteration is already
// the whole run of ten viewers, and a further one would overwrite its counters. The last line has
// no semicolon, so each use supplies it.
#define FLOOD_ROW(name, flood)                                                         \
  BENCHMARK_CAPTURE(honest_viewers_under, name##_from_8_others, flood, From::other8)   \
      ->Iterations(1)                                                                  \
      ->Unit(benchmark::kSecond);                                                      \
  BENCHMARK_CAPTURE(honest_viewers_under, name##_from_40_others, flood, From::other40) \
      ->Iterations(1)                                                                  \
      ->Unit(benchmark::kSecond);                                                      \
  BENCHMARK_CAPTURE(honest_viewers_under, name##_from_own_address, flood, From::own)   \
      ->Iterations(1)                                                                  \
      ->Unit(benchmark::kSecond)

FLOOD_ROW(idle_16_held, kIdle16);
FLOOD_ROW(idle_500_held, kIdle500);
FLOOD_ROW(idle_500_redialling, kIdle500Redialling);
FLOOD_ROW(half_handshake_500_held, kHalf500);
FLOOD_ROW(silent_16_held, kSilent16);
FLOOD_ROW(silent_32_redialling_each_second, kSilent32Redialling);
FLOOD_ROW(silent_500_held, kSilent500);

}  // namespace
}  // namespace pellox
