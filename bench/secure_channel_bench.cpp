// Throughput of the secure channel's framing for a 200 KB video message:
// wire encoding plus sealing into chunked frames, and the way back, against
// the raw speed of ChaCha20-Poly1305 on the same bytes. Frames go to and come
// from memory, so no socket time is counted.
// SecureChannelVsReference sends 1 MB Video messages through a real channel
// over loopback TCP (writer and reader on threads of their own, as two
// processes would be; the reader decodes each message) and, in the same
// iterations, the same bytes as raw length-prefixed TCP over the same kind of
// connection, one ChaCha20-Poly1305 seal of each message in memory by the
// channel's own cipher (libcrypto) and one by libsodium's.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/secure/aead.h"
#include "engine/secure/secure_channel.h"
#include "engine/secure/secure_frame.h"
#include "engine/secure/secure_frame_reader.h"
#include "engine/secure/transport_state.h"
#include "engine/wire/wire_codec.h"
#include "support/loopback_pair.h"

namespace pellox {
namespace {

constexpr std::size_t kImageSize = 200 * 1000;
constexpr std::size_t kMaxMessage = 64 * 1024 * 1024;

SecretKey bench_key() {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(0x5a);
  return SecretKey(bytes);
}

const TransportState& transport() {
  static const TransportState state(bench_key(), bench_key());
  return state;
}

TransportMessage video_message() {
  msg::Video video;
  video.packet.data.resize(kImageSize);
  for (std::size_t i = 0; i < kImageSize; ++i) {
    video.packet.data[i] = static_cast<std::uint8_t>(i * 131);
  }
  video.packet.full_width = 1920;
  video.packet.full_height = 1080;
  return video;
}

// What write_secure_message puts on the wire, into an in-memory sink, with the nonces from
// `first_nonce` on.
void seal_message(std::span<const std::uint8_t> message, std::vector<std::uint8_t>& sink,
                  std::uint64_t first_nonce = 0) {
  sink.clear();
  const std::size_t frames = secure_frame_count(message.size());
  for (std::size_t k = 0; k < frames; ++k) {
    const std::size_t start = k * SECURE_CHUNK_SIZE;
    const auto chunk = message.subspan(start, std::min(SECURE_CHUNK_SIZE, message.size() - start));
    auto frame = seal_secure_frame(transport(), first_nonce + k,
                                   k + 1 < frames ? kSecureFlagMore : kSecureFlagLast, chunk);
    sink.insert(sink.end(), frame->begin(), frame->end());
  }
}

// What read_secure_message_view does with the bytes a socket hands it: the message as a view
// of the reader, which is kept from message to message as a connection keeps it.
std::span<const std::uint8_t> open_message(SecureFrameReader& reader,
                                           std::span<const std::uint8_t> wire) {
  for (;;) {
    const auto buffer = reader.next_buffer();
    const std::size_t count = std::min(buffer.size(), wire.size());
    std::copy_n(wire.begin(), count, buffer.begin());
    wire = wire.subspan(count);
    const auto step = reader.commit(count, transport(), kMaxMessage);
    if (step == FrameReadStep::MessageReady) {
      return reader.take_message();
    }
    if (step == FrameReadStep::Failed) {
      return {};
    }
  }
}

// Opens the message once per iteration through one reader; each iteration's frames are sealed
// with the nonces that follow the last ones, outside the timing.
template <typename Use>
void open_each_iteration(benchmark::State& state, Use use) {
  const std::vector<std::uint8_t> message = encode_transport_message(video_message());
  const std::size_t frames = secure_frame_count(message.size());
  SecureFrameReader reader;
  std::vector<std::uint8_t> wire;
  std::uint64_t nonce = 0;
  for (auto _ : state) {
    state.PauseTiming();
    seal_message(message, wire, nonce);
    nonce += frames;
    state.ResumeTiming();
    const std::span<const std::uint8_t> opened = open_message(reader, wire);
    if (opened.size() != message.size() || !use(opened)) {
      state.SkipWithError("frames did not open");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}

void BM_RawChaChaPolySeal(benchmark::State& state) {
  const std::vector<std::uint8_t> plaintext = encode_transport_message(video_message());
  std::vector<std::uint8_t> sealed(plaintext.size() + kAeadTagLen);
  const SecretKey key = bench_key();
  std::uint64_t nonce = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(aead_seal(key, nonce++, {}, plaintext, sealed));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plaintext.size()));
}
BENCHMARK(BM_RawChaChaPolySeal);

void BM_SealFrames(benchmark::State& state) {
  const std::vector<std::uint8_t> message = encode_transport_message(video_message());
  std::vector<std::uint8_t> sink;
  for (auto _ : state) {
    seal_message(message, sink);
    benchmark::DoNotOptimize(sink.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_SealFrames);

void BM_EncodeAndSeal(benchmark::State& state) {
  const TransportMessage message = video_message();
  std::vector<std::uint8_t> sink;
  std::size_t size = 0;
  for (auto _ : state) {
    const std::vector<std::uint8_t> encoded = encode_transport_message(message);
    seal_message(encoded, sink);
    size = encoded.size();
    benchmark::DoNotOptimize(sink.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_EncodeAndSeal);

void BM_OpenFrames(benchmark::State& state) {
  open_each_iteration(state, [](std::span<const std::uint8_t> opened) {
    benchmark::DoNotOptimize(opened.data());
    return true;
  });
}
BENCHMARK(BM_OpenFrames);

void BM_OpenAndDecode(benchmark::State& state) {
  open_each_iteration(state, [](std::span<const std::uint8_t> opened) {
    const auto decoded = decode_transport_message(opened);
    benchmark::DoNotOptimize(&decoded);
    return decoded.has_value();
  });
}
BENCHMARK(BM_OpenAndDecode);

constexpr std::size_t kLargeImage = 1 << 20;
constexpr int kMessagesPerRound = 24;

TransportMessage large_video_message() {
  msg::Video video;
  video.packet.data.resize(kLargeImage);
  for (std::size_t i = 0; i < kLargeImage; ++i) {
    video.packet.data[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
  }
  video.packet.full_width = 3840;
  video.packet.full_height = 2160;
  return video;
}

// Two io_contexts with a thread each, a raw and a secure connection between them.
class LoopbackLink {
 public:
  LoopbackLink() : raw_(connect()), secure_(connect()) {}

  // Seconds for `count` messages each way of the raw connection: a 4-byte length, then the bytes.
  double raw_round(std::span<const std::uint8_t> message, int count) {
    return timed(
        [&]() -> asio::awaitable<void> {
          const auto length = encode_frame_length(message.size());
          for (int i = 0; i < count; ++i) {
            const std::array<asio::const_buffer, 2> buffers{
                asio::buffer(length), asio::buffer(message.data(), message.size())};
            if (!co_await write_all(raw_.writer, buffers)) failed_ = true;
          }
        },
        [&]() -> asio::awaitable<void> {
          std::array<std::uint8_t, kFrameLengthSize> length{};
          std::vector<std::uint8_t> body;
          for (int i = 0; i < count; ++i) {
            if (!co_await read_exact(raw_.reader, length)) failed_ = true;
            body.resize(decode_frame_length(length));
            if (!co_await read_exact(raw_.reader, body)) failed_ = true;
          }
        });
  }

  // Seconds for `count` messages through the channel, each read back and decoded.
  double secure_round(std::span<const std::uint8_t> message, int count) {
    return timed(
        [&]() -> asio::awaitable<void> {
          for (int i = 0; i < count; ++i) {
            if (!co_await write_secure_message(secure_.channel.writer, message)) failed_ = true;
          }
        },
        [&]() -> asio::awaitable<void> {
          for (int i = 0; i < count; ++i) {
            auto bytes = co_await read_secure_message_view(secure_.channel.reader, kMaxMessage);
            if (!bytes) {
              failed_ = true;
              co_return;
            }
            const auto decoded = decode_transport_message(*bytes);
            if (!decoded) failed_ = true;
            benchmark::DoNotOptimize(&*decoded);
          }
        });
  }

  bool failed() const { return failed_; }

 private:
  struct Connection {
    asio::ip::tcp::socket sending;
    asio::ip::tcp::socket receiving;
  };
  // Client on the sending context, server (the reading end) on the receiving one.
  Connection connect() {
    test::LoopbackPair pair = test::make_loopback_pair(send_io_);
    asio::ip::tcp::socket server(receive_io_, asio::ip::tcp::v4(), pair.server.release());
    return {std::move(pair.client), std::move(server)};
  }

  template <typename Send, typename Receive>
  double timed(Send send, Receive receive) {
    send_io_.restart();
    receive_io_.restart();
    asio::co_spawn(send_io_, send(), asio::detached);
    asio::co_spawn(receive_io_, receive(), asio::detached);
    const auto start = std::chrono::steady_clock::now();
    std::thread sender([&] { send_io_.run(); });
    receive_io_.run();
    sender.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  asio::io_context send_io_;
  asio::io_context receive_io_;

  struct Raw {
    explicit Raw(Connection c)
        : reader(std::make_shared<asio::ip::tcp::socket>(std::move(c.receiving))),
          writer(std::make_shared<asio::ip::tcp::socket>(std::move(c.sending))) {}
    ReadHalf reader;
    WriteHalf writer;
  } raw_;
  struct Secure {
    explicit Secure(Connection c)
        : channel(split_secure_channel(
              TransportState(bench_key(), bench_key()),
              ReadHalf(std::make_shared<asio::ip::tcp::socket>(std::move(c.receiving))),
              WriteHalf(std::make_shared<asio::ip::tcp::socket>(std::move(c.sending))))) {}
    SecureChannel channel;
  } secure_;
  bool failed_ = false;
};

double median_of(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void SecureChannelVsReference(benchmark::State& state) {
  const std::vector<std::uint8_t> message = encode_transport_message(large_video_message());
  LoopbackLink link;
  std::vector<std::uint8_t> sealed(message.size() + kAeadTagLen);
  const SecretKey key = bench_key();
  std::uint64_t nonce = 0;
  const auto seal_round = [&](auto seal) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kMessagesPerRound; ++i) {
      benchmark::DoNotOptimize(seal(nonce++));
      benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const auto channel_seal = [&](std::uint64_t n) { return aead_seal(key, n, {}, message, sealed); };
  // The cipher the channel used before libcrypto, for the gain; same nonce layout.
  const auto libsodium_seal = [&](std::uint64_t n) {
    std::array<std::uint8_t, crypto_aead_chacha20poly1305_IETF_NPUBBYTES> npub{};
    for (std::size_t i = 0; i < 8; ++i) npub[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    unsigned long long written = 0;
    return crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &written, message.data(),
                                                     message.size(), nullptr, 0, nullptr,
                                                     npub.data(), key.data());
  };
  if (sodium_init() < 0) {
    state.SkipWithError("libsodium did not start");
    return;
  }
  const double round_mb = static_cast<double>(message.size()) * kMessagesPerRound / 1e6;
  link.raw_round(message, 2);
  link.secure_round(message, 2);
  std::vector<double> secure, raw, cipher, libsodium;
  int turn = 0;
  for (auto _ : state) {
    double secure_seconds = 0;
    // Each order in turn, so that no one always follows another.
    for (int part = 0; part < 4; ++part) {
      switch ((part + turn) % 4) {
        case 0:
          secure_seconds = link.secure_round(message, kMessagesPerRound);
          secure.push_back(round_mb / secure_seconds);
          break;
        case 1:
          raw.push_back(round_mb / link.raw_round(message, kMessagesPerRound));
          break;
        case 2:
          cipher.push_back(round_mb / seal_round(channel_seal));
          break;
        default:
          libsodium.push_back(round_mb / seal_round(libsodium_seal));
          break;
      }
    }
    ++turn;
    state.SetIterationTime(secure_seconds);
  }
  if (link.failed()) {
    state.SkipWithError("a round failed");
    return;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kMessagesPerRound *
                          static_cast<std::int64_t>(message.size()));
  state.counters["secure_mb_s"] = median_of(secure);
  state.counters["raw_tcp_mb_s"] = median_of(raw);
  state.counters["chacha_mb_s"] = median_of(cipher);
  state.counters["libsodium_chacha_mb_s"] = median_of(libsodium);
  state.counters["vs_raw_tcp_ratio"] = median_of(secure) / median_of(raw);
  state.counters["vs_chacha_ratio"] = median_of(secure) / median_of(cipher);
  state.counters["vs_libsodium_chacha_ratio"] = median_of(secure) / median_of(libsodium);
}
BENCHMARK(SecureChannelVsReference)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pellox
