// An engine's HOST_SINK: what the current sharing built, so that the file commands reach
// its viewers and the stop finds its links. Written by the start and stop
// commands, read by the file commands. In the lock order it comes after
// VIEWER_LINK (the file commands hold that one while they take this one) and
// after ACTIVE_MONITOR; no file, network or monitor operation runs under it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/transport/link_stop.h"
#include "engine/wire/peer_sink.h"

namespace pellox {

struct HostingRecord {
  // The LAN set, the relay set, or a FanOutSink over both.
  std::shared_ptr<PeerSink> sink;
  // One per link the sharing started: the LAN listener, the relay registration.
  std::vector<LinkStop> stops;
};

struct HostSinkSlot {
  std::mutex mutex;
  std::optional<HostingRecord> record;
};

// Raises every stop of the record, ending its links and their sessions.
void stop_hosting_links(const HostingRecord& record);

}  // namespace pellox
