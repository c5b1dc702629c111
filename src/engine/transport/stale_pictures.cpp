#include "engine/transport/stale_pictures.h"

namespace pellox {
namespace {

std::int64_t local_ms(StalePictures::Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

}  // namespace

void StalePictures::record_message(Clock::time_point at) {
  if (last_message_ && at - *last_message_ >= kLinkSilence) {
    catching_up_since_ = at;
    skipped_ = 0;
  }
  last_message_ = at;
}

void StalePictures::record_host_clock(Clock::time_point at, std::uint64_t host_ms) {
  const std::int64_t offset = static_cast<std::int64_t>(host_ms) - local_ms(at);
  while (!offsets_.empty() && offsets_.back().host_minus_local_ms <= offset) offsets_.pop_back();
  offsets_.push_back({at, offset});
  while (offsets_.front().at < at - kHostClockWindow) offsets_.pop_front();
}

bool StalePictures::shows(Clock::time_point at, std::uint64_t captured_ms) {
  if (!catching_up_since_) return true;
  while (!offsets_.empty() && offsets_.front().at < at - kHostClockWindow) offsets_.pop_front();
  if (at - *catching_up_since_ < kCatchUpLimit && !offsets_.empty()) {
    const std::int64_t host_now = local_ms(at) + offsets_.front().host_minus_local_ms;
    if (host_now - static_cast<std::int64_t>(captured_ms) > kStalePictureAge.count()) {
      ++skipped_;
      return false;
    }
  }
  catching_up_since_.reset();
  return true;
}

}  // namespace pellox
