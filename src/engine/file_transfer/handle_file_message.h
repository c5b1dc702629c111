// The receiving end of file transfers, and the peer's cancels of our sends.
//
// The connection's session calls handle_file_message() from its task for
// every message it receives; only the four file messages are acted on.
// `to_peer` is the connection's own queue: when a file cannot be created or
// written the transfer is refused there with FileCancel (never waiting), so
// the peer stops sending and no file with a hole is ever reported received.
#pragma once

#include <functional>

#include "engine/core/app_handle.h"
#include "engine/file_transfer/file_sends.h"
#include "engine/file_transfer/incoming_files.h"
#include "engine/wire/outbound_queue.h"
#include "engine/wire/transport_message.h"

namespace pellox {

// A FileCancel cancels our send of that id in `sends`; file failures are
// written to its logger.
void handle_file_message(AppHandle& app, FileSends& sends, IncomingFiles& table,
                         const OutboundQueue& to_peer, const TransportMessage& message);

// A connection's file handling as one callable for its session: an empty
// table of its own, files created in `folder`, refusals sent to `to_peer`.
// `app` and `sends` must outlive it; dropping it closes the files still
// being received.
std::function<void(const TransportMessage&)> file_message_handler(AppHandle& app, FileSends& sends,
                                                                  OutboundQueue to_peer,
                                                                  ReceivedFolder folder);

}  // namespace pellox
