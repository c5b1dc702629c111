// An engine's VIEWER_LINK: the link of the current viewer connection, whose sink holds the
// host as its one peer. Written by the connect commands and stop_viewer, read
// by the commands that talk to the host. Taken before HOST_SINK when both are
// needed; held only while a message is offered without waiting.
#pragma once

#include <mutex>
#include <optional>

#include "engine/transport/link_handle.h"

namespace pellox {

struct ViewerLinkSlot {
  std::mutex mutex;
  std::optional<LinkHandle> link;
};

}  // namespace pellox
