// An engine's STREAMING_SESSION: the capture session of the current sharing. Written by
// the start commands (after HOST_SINK) and cleared by the stop (before
// HOST_SINK); each lock is taken alone.
#pragma once

#include <mutex>
#include <optional>

#include "engine/session/streaming_session.h"

namespace pellox {

struct StreamingSessionSlot {
  std::mutex mutex;
  std::optional<StreamingSession> session;
};

}  // namespace pellox
