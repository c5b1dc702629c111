// Reading one large message through a real channel over loopback TCP, as a
// clipboard image or a big file chunk arrives at a host or a viewer: the
// writer seals and sends it on a thread of its own, the reader joins its
// chunks with read_secure_message_view (both sessions' receive loops read
// with it). Each iteration uses a new connection. With messages:1 the reader
// meets the message for the first time, as when a viewer sends its first
// large clipboard image: its buffer grows, in fresh memory. With messages:2
// the second of two is timed: the reader has its room from the first.
// Counters: milliseconds per MiB (the same across sizes when reading is
// linear), and the peak resident memory above what the process held before
// the connection's reads, in MiB and in messages (the message to send is
// resident beforehand and not counted; the one-frame message shows what a
// connection costs besides the message: buffers of a few frames, the sending
// thread).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/secure/secure_channel.h"
#include "engine/secure/secure_reader.h"
#include "engine/secure/secure_writer.h"
#include "support/loopback_pair.h"

namespace pellox {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kCap = 64 * kMiB;

SecretKey bench_key() {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(0x3c);
  return SecretKey(bytes);
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
std::size_t status_bytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

// Starts the peak (VmHWM) again from the resident memory of now.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct ReadFigures {
  double seconds = 0;
  std::size_t peak_above = 0;
  bool ok = false;
};

// `count` copies of the message sent from a thread of its own and read on this one; the time is
// that of the last read, from the end of the one before.
ReadFigures read_messages(const std::vector<std::uint8_t>& message, int count) {
  asio::io_context send_io;
  asio::io_context receive_io;
  test::LoopbackPair pair = test::make_loopback_pair(send_io);
  asio::ip::tcp::socket server(receive_io, asio::ip::tcp::v4(), pair.server.release());
  SecureChannel sending = split_secure_channel(
      TransportState(bench_key(), bench_key()),
      ReadHalf(std::make_shared<asio::ip::tcp::socket>(send_io)),
      WriteHalf(std::make_shared<asio::ip::tcp::socket>(std::move(pair.client))));
  SecureChannel receiving =
      split_secure_channel(TransportState(bench_key(), bench_key()),
                           ReadHalf(std::make_shared<asio::ip::tcp::socket>(std::move(server))),
                           WriteHalf(std::make_shared<asio::ip::tcp::socket>(receive_io)));
  ReadFigures figures;
  bool sent = true;
  std::chrono::steady_clock::time_point last_start;
  asio::co_spawn(
      send_io,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < count; ++i) {
          sent = sent && (co_await write_secure_message(sending.writer, message)).has_value();
        }
      },
      asio::detached);
  asio::co_spawn(
      receive_io,
      [&]() -> asio::awaitable<void> {
        figures.ok = true;
        for (int i = 0; i < count; ++i) {
          last_start = std::chrono::steady_clock::now();
          auto read = co_await read_secure_message_view(receiving.reader, kCap);
          figures.ok = figures.ok && read && read->size() == message.size() &&
                       std::equal(read->begin(), read->end(), message.begin());
        }
      },
      asio::detached);
  const std::size_t resident = status_bytes("VmRSS");
  reset_peak();
  std::thread sender([&] { send_io.run(); });
  receive_io.run();
  figures.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - last_start).count();
  figures.peak_above = status_bytes("VmHWM") - std::min(resident, status_bytes("VmHWM"));
  sender.join();
  figures.ok = figures.ok && sent;
  return figures;
}

// range(0): the size in KiB; range(1): messages on the connection, the last one timed.
void LargeMessageRead(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) * 1024;
  const double mib = static_cast<double>(size) / kMiB;
  std::vector<std::uint8_t> message(size);
  for (std::size_t i = 0; i < size; ++i)
    message[i] = static_cast<std::uint8_t>(i * 131 + (i >> 11));
  std::vector<double> ms_per_mib;
  std::size_t peak = 0;
  for (auto _ : state) {
    const ReadFigures figures = read_messages(message, static_cast<int>(state.range(1)));
    if (!figures.ok) {
      state.SkipWithError("the message did not come through");
      return;
    }
    state.SetIterationTime(figures.seconds);
    ms_per_mib.push_back(figures.seconds * 1000 / mib);
    peak = std::max(peak, figures.peak_above);
  }
  std::ranges::sort(ms_per_mib);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["ms_per_mib"] = ms_per_mib[ms_per_mib.size() / 2];
  state.counters["peak_mib"] = static_cast<double>(peak) / kMiB;
  state.counters["peak_over_message"] = static_cast<double>(peak) / static_cast<double>(size);
}
BENCHMARK(LargeMessageRead)
    ->ArgNames({"kib", "messages"})
    ->ArgsProduct({{58, 1024, 16 * 1024, 64 * 1024}, {1, 2}})
    ->Iterations(9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pellox
