// The viewer's road through a relay: connect to the relay, ask to be paired
// with a host by its device ID, read the relay's answer, then run the viewer
// session on the same connection. Spawned by start_relay_viewer on the link's
// strand; it never retries. A raised LinkStop ends it silently.
#pragma once

#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "engine/core/app_handle.h"
#include "engine/transport/link_stop.h"
#include "engine/transport/outbound_receiver.h"
#include "engine/transport/viewer_session.h"

namespace pellox {

struct RelayViewerTarget {
  std::string relay_address;  // "host:port"
  std::string host_id;        // the wanted host's device ID
  std::string token;          // empty for none
};

asio::awaitable<void> relay_viewer_connect(RelayViewerTarget target, std::string password,
                                           std::shared_ptr<AppHandle> app,
                                           OutboundReceiver receiver, OutboundQueue sender,
                                           LinkStop stop, ViewerSessionOptions options = {});

}  // namespace pellox
