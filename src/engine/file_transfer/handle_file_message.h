// The receiving end of file transfers, and the peer's cancels of our sends.
//
// The connection's session calls handle_file_message() from its task for
// every message it receives; only the four file messages are acted on.
// `to_peer` is the connection's own queue: when a file cannot be created or
// written the transfer is refused there with FileCancel (never waiting), so
// the peer stops sending and no file with a hole is ever reported received.
#pragma once

#include <functional>

#include "engine/file_transfer/incoming_files.h"
#include "engine/transport/app_handle.h"
#include "engine/transport/outbound_queue.h"
#include "engine/transport/transport_message.h"

namespace pellox {

void handle_file_message(AppHandle& app, IncomingFiles& table, const OutboundQueue& to_peer,
                         const TransportMessage& message);

// A connection's file handling as one callable for its session: an empty
// table of its own, files created in `folder`, refusals sent to `to_peer`.
// `app` must outlive it; dropping it closes the files still being received.
std::function<void(const TransportMessage&)> file_message_handler(AppHandle& app,
                                                                  OutboundQueue to_peer,
                                                                  ReceivedFolder folder);

}  // namespace pellox
