#include "engine/secure/secure_frame_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <vector>

#include "channel_test_support.h"

namespace pellox::test {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// The frames of `message` as write_secure_message cuts them, sealed by `sender` from `nonce` on.
Bytes message_frames(const TransportState& sender, std::span<const std::uint8_t> message,
                     std::uint64_t nonce = 0) {
  Bytes out;
  const std::size_t count = secure_frame_count(message.size());
  out.reserve(message.size() + count * kSecureFrameOverhead);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t start = k * SECURE_CHUNK_SIZE;
    const std::size_t size = std::min(SECURE_CHUNK_SIZE, message.size() - start);
    auto sealed =
        seal_secure_frame(sender, nonce + k, k + 1 < count ? kSecureFlagMore : kSecureFlagLast,
                          message.subspan(start, size));
    out.insert(out.end(), sealed->begin(), sealed->end());
  }
  return out;
}

struct Joining {
  bool ready = false;
  Bytes message;
  // The reader's room for the message after each frame that changed it.
  std::vector<std::size_t> capacities;
};

// Hands `wire` to the reader a frame at a time, so that every new buffer shows, until one message
// is ready or the reader fails.
Joining join_one(SecureFrameReader& reader, const TransportState& receiver,
                 std::span<const std::uint8_t> wire, std::size_t cap) {
  Joining joining;
  for (;;) {
    const auto buffer = reader.next_buffer();
    const std::size_t count = std::min(
        {buffer.size(), wire.size(), kFrameLengthSize + SECURE_CHUNK_SIZE + 1 + kAeadTagLen});
    std::copy_n(wire.begin(), count, buffer.begin());
    wire = wire.subspan(count);
    const FrameReadStep step = reader.commit(count, receiver, cap);
    if (joining.capacities.empty() || joining.capacities.back() != reader.message_capacity()) {
      joining.capacities.push_back(reader.message_capacity());
    }
    if (step == FrameReadStep::MessageReady) {
      const auto message = reader.take_message();
      joining.message.assign(message.begin(), message.end());
      joining.ready = true;
      return joining;
    }
    if (step == FrameReadStep::Failed || wire.empty()) return joining;
  }
}

TEST(SecureFrameReaderTest, GrowsALongMessageByDoublingAndNeverPastTheCap) {
  const auto [sender, receiver] = make_transport_pair();
  struct Case {
    std::size_t size;
    std::size_t cap;
  };
  const Case cases[] = {
      {16 * kMiB, 64 * kMiB},
      {64 * kMiB, 64 * kMiB},
      {3 * SECURE_CHUNK_SIZE + 7, 64 * kMiB},
      {1000003, 1000003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const Bytes message = pattern_bytes(c.size);
    const Bytes wire = message_frames(sender, message);
    SecureFrameReader reader;
    const Joining joining = join_one(reader, receiver, wire, c.cap);
    ASSERT_TRUE(joining.ready) << reader.failure();
    EXPECT_TRUE(joining.message == message);
    // The flag of each frame is opened into the byte before its chunk: one byte beyond the cap.
    EXPECT_LE(*std::ranges::max_element(joining.capacities), c.cap + 1);
    EXPECT_TRUE(std::ranges::is_sorted(joining.capacities));
    // A new buffer at most once per doubling from the first chunk up.
    const std::size_t doublings = std::bit_width(c.size / SECURE_CHUNK_SIZE);
    EXPECT_LE(joining.capacities.size(), doublings + 1)
        << ::testing::PrintToString(joining.capacities);
  }
}

TEST(SecureFrameReaderTest, TheNextMessageOfTheSameLengthFindsItsRoomReady) {
  const auto [sender, receiver] = make_transport_pair();
  const Bytes message = pattern_bytes(4 * kMiB + 5);
  SecureFrameReader reader;
  const Joining first = join_one(reader, receiver, message_frames(sender, message), 64 * kMiB);
  ASSERT_TRUE(first.ready) << reader.failure();
  const std::size_t frames = secure_frame_count(message.size());
  const Joining second =
      join_one(reader, receiver, message_frames(sender, message, frames), 64 * kMiB);
  ASSERT_TRUE(second.ready) << reader.failure();
  EXPECT_TRUE(second.message == message);
  EXPECT_EQ(second.capacities, std::vector{first.capacities.back()});
}

}  // namespace
}  // namespace pellox::test
