// Throughput of the secure channel's framing for a 200 KB video message:
// wire encoding plus sealing into chunked frames, and the way back, against
// the raw speed of ChaCha20-Poly1305 on the same bytes. Frames go to and come
// from memory, so no socket time is counted.
// SecureChannelVsReference sends 1 MB Video messages through a real channel
// over loopback TCP (writer and reader on threads of their own, as two
// processes would be; the reader decodes each message) and, in the same
// iterations, the same bytes as raw length-prefixed TCP over the same kind of
// connection, as TLS 1.3 with ChaCha20-Poly1305 (libssl, no kernel TLS) over
// another, one ChaCha20-Poly1305 seal and one open of each message in memory
// by the channel's own cipher (libcrypto) and one seal by libsodium's. Besides
// MB/s it counts the CPU each takes (every thread of the process, user and
// system) per GB moved; the floor is raw TCP plus one seal and one open pass.
// Run it pinned to two cores (taskset -c 2,3) and note the load average.
// OpenInMemoryVsReference opens 1 MB Video messages from memory through the
// frame reader and decodes them, against one open of each message sealed
// whole; both sides' input is sealed afresh, each message in memory of its
// own, before each round.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sodium.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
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

  // Seconds for `count` messages through the channel, each read back and decoded as the viewer
  // decodes a picture.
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
            const auto decoded = decode_video_message_view(*bytes);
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

// CPU seconds of every thread of the process so far.
double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// What a round took: wall time and the CPU of the whole process.
struct RoundCost {
  double seconds = 0;
  double cpu_seconds = 0;
};

template <typename Round>
RoundCost measured(Round round) {
  const double cpu = process_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  round();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          process_cpu_seconds() - cpu};
}

struct SslFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
  void operator()(SSL* ssl) const { SSL_free(ssl); }
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(X509* certificate) const { X509_free(certificate); }
};

// TLS 1.3 with TLS_CHACHA20_POLY1305_SHA256 over a loopback TCP connection of its own, blocking
// sockets, a thread per side in each round; the records are sealed by libssl itself (kernel TLS
// off). The server's certificate is a throwaway self-signed one, not checked.
class TlsLink {
 public:
  TlsLink() {
    asio::io_context io;
    test::LoopbackPair pair = test::make_loopback_pair(io);
    client_fd_ = pair.client.release();
    server_fd_ = pair.server.release();
    for (const int fd : {client_fd_, server_fd_}) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    std::unique_ptr<EVP_PKEY, SslFree> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, SslFree> certificate(X509_new());
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    X509_sign(certificate.get(), key.get(), EVP_sha256());
    server_context_.reset(SSL_CTX_new(TLS_server_method()));
    client_context_.reset(SSL_CTX_new(TLS_client_method()));
    for (SSL_CTX* context : {server_context_.get(), client_context_.get()}) {
      SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
      SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
      SSL_CTX_set_ciphersuites(context, "TLS_CHACHA20_POLY1305_SHA256");
      SSL_CTX_clear_options(context, SSL_OP_ENABLE_KTLS);
    }
    SSL_CTX_use_certificate(server_context_.get(), certificate.get());
    SSL_CTX_use_PrivateKey(server_context_.get(), key.get());
    server_.reset(SSL_new(server_context_.get()));
    client_.reset(SSL_new(client_context_.get()));
    SSL_set_fd(server_.get(), server_fd_);
    SSL_set_fd(client_.get(), client_fd_);
    int accepted = 0;
    std::thread server([&] { accepted = SSL_accept(server_.get()); });
    const int connected = SSL_connect(client_.get());
    server.join();
    const SSL_CIPHER* cipher = SSL_get_current_cipher(client_.get());
    ready_ = accepted == 1 && connected == 1 && cipher != nullptr &&
             std::string_view(SSL_CIPHER_get_name(cipher)) == "TLS_CHACHA20_POLY1305_SHA256";
  }
  ~TlsLink() {
    client_.reset();
    server_.reset();
    close(client_fd_);
    close(server_fd_);
  }
  TlsLink(const TlsLink&) = delete;
  TlsLink& operator=(const TlsLink&) = delete;

  bool ready() const { return ready_; }

  // `count` messages from client to server, each a 4-byte length and then the bytes, read into
  // one buffer as the raw connection reads them.
  bool round(std::span<const std::uint8_t> message, int count) {
    bool wrote = true;
    std::thread sender([&] {
      const auto length = encode_frame_length(message.size());
      for (int i = 0; i < count && wrote; ++i) {
        wrote = SSL_write(client_.get(), length.data(), static_cast<int>(length.size())) ==
                    static_cast<int>(length.size()) &&
                SSL_write(client_.get(), message.data(), static_cast<int>(message.size())) ==
                    static_cast<int>(message.size());
      }
    });
    bool read = true;
    std::array<std::uint8_t, kFrameLengthSize> length{};
    for (int i = 0; i < count && read; ++i) {
      read =
          read_exactly(length) && (body_.resize(decode_frame_length(length)), read_exactly(body_));
    }
    sender.join();
    return wrote && read;
  }

 private:
  bool read_exactly(std::span<std::uint8_t> bytes) {
    while (!bytes.empty()) {
      const int count = SSL_read(server_.get(), bytes.data(), static_cast<int>(bytes.size()));
      if (count <= 0) return false;
      bytes = bytes.subspan(static_cast<std::size_t>(count));
    }
    return true;
  }

  int client_fd_ = -1;
  int server_fd_ = -1;
  std::unique_ptr<SSL_CTX, SslFree> server_context_;
  std::unique_ptr<SSL_CTX, SslFree> client_context_;
  std::unique_ptr<SSL, SslFree> server_;
  std::unique_ptr<SSL, SslFree> client_;
  std::vector<std::uint8_t> body_;
  bool ready_ = false;
};

double median_of(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void SecureChannelVsReference(benchmark::State& state) {
  const std::vector<std::uint8_t> message = encode_transport_message(large_video_message());
  LoopbackLink link;
  TlsLink tls;
  if (!tls.ready()) {
    state.SkipWithError("the TLS 1.3 ChaCha20-Poly1305 link did not start");
    return;
  }
  std::vector<std::uint8_t> sealed(message.size() + kAeadTagLen);
  std::vector<std::uint8_t> opened(message.size());
  const SecretKey key = bench_key();
  std::uint64_t nonce = 0;
  bool opens = true;
  const auto seal_round = [&](auto seal) {
    return measured([&] {
      for (int i = 0; i < kMessagesPerRound; ++i) {
        benchmark::DoNotOptimize(seal(nonce++));
        benchmark::ClobberMemory();
      }
    });
  };
  const auto channel_seal = [&](std::uint64_t n) { return aead_seal(key, n, {}, message, sealed); };
  // Opens one sealed message again and again: the same bytes each time.
  std::vector<std::uint8_t> to_open(message.size() + kAeadTagLen);
  aead_seal(key, kAeadMaxNonce - 1, {}, message, to_open);
  const auto channel_open = [&](std::uint64_t) {
    const bool ok = aead_open(key, kAeadMaxNonce - 1, {}, to_open, opened);
    opens = opens && ok;
    return ok;
  };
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
  const double round_gb = round_mb / 1e3;
  link.raw_round(message, 2);
  link.secure_round(message, 2);
  bool tls_ok = tls.round(message, 2);
  std::vector<double> secure, raw, tls_mb, cipher, libsodium;
  std::vector<double> secure_cpu, raw_cpu, tls_cpu, seal_cpu, open_cpu;
  constexpr int kParts = 6;
  int turn = 0;
  for (auto _ : state) {
    double secure_seconds = 0;
    // Each order in turn, so that no one always follows another.
    for (int part = 0; part < kParts; ++part) {
      switch ((part + turn) % kParts) {
        case 0: {
          const RoundCost cost = measured([&] { link.secure_round(message, kMessagesPerRound); });
          secure_seconds = cost.seconds;
          secure.push_back(round_mb / cost.seconds);
          secure_cpu.push_back(cost.cpu_seconds / round_gb);
          break;
        }
        case 1: {
          const RoundCost cost = measured([&] { link.raw_round(message, kMessagesPerRound); });
          raw.push_back(round_mb / cost.seconds);
          raw_cpu.push_back(cost.cpu_seconds / round_gb);
          break;
        }
        case 2: {
          const RoundCost cost =
              measured([&] { tls_ok = tls.round(message, kMessagesPerRound) && tls_ok; });
          tls_mb.push_back(round_mb / cost.seconds);
          tls_cpu.push_back(cost.cpu_seconds / round_gb);
          break;
        }
        case 3: {
          const RoundCost cost = seal_round(channel_seal);
          cipher.push_back(round_mb / cost.seconds);
          seal_cpu.push_back(cost.cpu_seconds / round_gb);
          break;
        }
        case 4:
          open_cpu.push_back(seal_round(channel_open).cpu_seconds / round_gb);
          break;
        default:
          libsodium.push_back(round_mb / seal_round(libsodium_seal).seconds);
          break;
      }
    }
    ++turn;
    state.SetIterationTime(secure_seconds);
  }
  if (link.failed() || !tls_ok || !opens) {
    state.SkipWithError("a round failed");
    return;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kMessagesPerRound *
                          static_cast<std::int64_t>(message.size()));
  state.counters["secure_mb_s"] = median_of(secure);
  state.counters["raw_tcp_mb_s"] = median_of(raw);
  state.counters["tls13_chacha_mb_s"] = median_of(tls_mb);
  state.counters["chacha_mb_s"] = median_of(cipher);
  state.counters["libsodium_chacha_mb_s"] = median_of(libsodium);
  state.counters["vs_raw_tcp_ratio"] = median_of(secure) / median_of(raw);
  state.counters["vs_chacha_ratio"] = median_of(secure) / median_of(cipher);
  state.counters["vs_libsodium_chacha_ratio"] = median_of(secure) / median_of(libsodium);
  // CPU per GB moved, every thread of the process: what the link costs whatever the wall time.
  const double floor = median_of(raw_cpu) + median_of(seal_cpu) + median_of(open_cpu);
  state.counters["secure_core_s_per_gb"] = median_of(secure_cpu);
  state.counters["raw_tcp_core_s_per_gb"] = median_of(raw_cpu);
  state.counters["tls13_chacha_core_s_per_gb"] = median_of(tls_cpu);
  state.counters["floor_core_s_per_gb"] = floor;
  state.counters["cpu_vs_floor_ratio"] = median_of(secure_cpu) / floor;
  state.counters["cpu_vs_tls13_ratio"] = median_of(secure_cpu) / median_of(tls_cpu);
}
BENCHMARK(SecureChannelVsReference)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

// Opening in memory: 1 MB Video messages, sealed as write_secure_message seals them (outside the
// timing), read back through one kept SecureFrameReader and decoded as the viewer decodes a
// picture, against one libcrypto open of each message sealed whole into one kept buffer, in the
// same rounds. Each side's messages are sealed afresh before its round, each into memory of its
// own, so that neither reads bytes that an earlier round left in the cache.
void OpenInMemoryVsReference(benchmark::State& state) {
  const std::vector<std::uint8_t> message = encode_transport_message(large_video_message());
  const std::size_t frames = secure_frame_count(message.size());
  const SecretKey key = bench_key();
  std::vector<std::vector<std::uint8_t>> wholes(
      kMessagesPerRound, std::vector<std::uint8_t>(message.size() + kAeadTagLen));
  std::vector<std::uint8_t> opened(message.size());
  SecureFrameReader reader;
  std::vector<std::vector<std::uint8_t>> wires(kMessagesPerRound);
  std::uint64_t nonce = 0;
  const auto channel_round = [&] {
    for (auto& wire : wires) {
      seal_message(message, wire, nonce);
      nonce += frames;
    }
    bool ok = true;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& wire : wires) {
      const auto view = open_message(reader, wire);
      const auto decoded = decode_video_message_view(view);
      ok = ok && decoded.has_value();
      benchmark::DoNotOptimize(&decoded);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok ? seconds : -1.0;
  };
  const auto open_round = [&] {
    for (std::size_t i = 0; i < wholes.size(); ++i) aead_seal(key, i, {}, message, wholes[i]);
    bool ok = true;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < wholes.size(); ++i) {
      ok = ok && aead_open(key, i, {}, wholes[i], opened);
      benchmark::ClobberMemory();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok ? seconds : -1.0;
  };
  const double round_mb = static_cast<double>(message.size()) * kMessagesPerRound / 1e6;
  channel_round();
  open_round();
  std::vector<double> channel, cipher;
  int turn = 0;
  for (auto _ : state) {
    double channel_seconds = 0;
    for (int part = 0; part < 2; ++part) {
      const double seconds = (part + turn) % 2 == 0 ? channel_round() : open_round();
      if (seconds < 0) {
        state.SkipWithError("a message did not open");
        return;
      }
      if ((part + turn) % 2 == 0) {
        channel_seconds = seconds;
        channel.push_back(round_mb / seconds);
      } else {
        cipher.push_back(round_mb / seconds);
      }
    }
    ++turn;
    state.SetIterationTime(channel_seconds);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kMessagesPerRound *
                          static_cast<std::int64_t>(message.size()));
  state.counters["reader_decode_mb_s"] = median_of(channel);
  state.counters["one_open_mb_s"] = median_of(cipher);
  state.counters["vs_one_open_ratio"] = median_of(channel) / median_of(cipher);
}
BENCHMARK(OpenInMemoryVsReference)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pellox
