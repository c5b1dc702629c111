// Throughput of the secure channel's framing for a 200 KB video message:
// wire encoding plus sealing into chunked frames, and the way back, against
// the raw speed of ChaCha20-Poly1305 on the same bytes. Frames go to and come
// from memory, so no socket time is counted.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "engine/secure/aead.h"
#include "engine/secure/secure_frame.h"
#include "engine/secure/secure_frame_reader.h"
#include "engine/secure/transport_state.h"
#include "engine/wire/wire_codec.h"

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

// What write_secure_message puts on the wire, into an in-memory sink.
void seal_message(std::span<const std::uint8_t> message, std::vector<std::uint8_t>& sink) {
  sink.clear();
  const std::size_t frames = secure_frame_count(message.size());
  for (std::size_t k = 0; k < frames; ++k) {
    const std::size_t start = k * SECURE_CHUNK_SIZE;
    const auto chunk = message.subspan(start, std::min(SECURE_CHUNK_SIZE, message.size() - start));
    auto frame = seal_secure_frame(transport(), k,
                                   k + 1 < frames ? SECURE_FLAG_MORE : SECURE_FLAG_LAST, chunk);
    sink.insert(sink.end(), frame->begin(), frame->end());
  }
}

// What read_secure_message does with the bytes a socket hands it.
std::vector<std::uint8_t> open_message(std::span<const std::uint8_t> wire) {
  SecureFrameReader reader;
  for (;;) {
    const auto buffer = reader.next_buffer();
    std::copy_n(wire.begin(), buffer.size(), buffer.begin());
    wire = wire.subspan(buffer.size());
    const auto step = reader.commit(buffer.size(), transport(), kMaxMessage);
    if (step == FrameReadStep::message_ready) {
      return reader.take_message();
    }
    if (step == FrameReadStep::failed) {
      return {};
    }
  }
}

void BM_RawChaChaPolySeal(benchmark::State& state) {
  const std::vector<std::uint8_t> plaintext = encode_transport_message(video_message());
  std::vector<std::uint8_t> sealed(plaintext.size() + AEAD_TAG_LEN);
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
  const std::vector<std::uint8_t> message = encode_transport_message(video_message());
  std::vector<std::uint8_t> wire;
  seal_message(message, wire);
  for (auto _ : state) {
    const auto opened = open_message(wire);
    if (opened.size() != message.size()) {
      state.SkipWithError("frames did not open");
      break;
    }
    benchmark::DoNotOptimize(opened.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_OpenFrames);

void BM_OpenAndDecode(benchmark::State& state) {
  const std::vector<std::uint8_t> message = encode_transport_message(video_message());
  std::vector<std::uint8_t> wire;
  seal_message(message, wire);
  for (auto _ : state) {
    const auto decoded = decode_transport_message(open_message(wire));
    if (!decoded) {
      state.SkipWithError("message did not decode");
      break;
    }
    benchmark::DoNotOptimize(&*decoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_OpenAndDecode);

}  // namespace
}  // namespace pellox
