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
#include "engine/core/logger.h"
#include "engine/file_transfer/file_sends.h"
#include "engine/file_transfer/incoming_files.h"
#include "engine/wire/outbound_queue.h"
#include "engine/wire/transport_message.h"

namespace pellox {

// A FileCancel cancels our send of that id in `sends`; file failures are
// written to its logger.
void handle_file_message(AppHandle& app, FileSends& sends, IncomingFiles& table,
                         const OutboundQueue& to_peer, const TransportMessage& message);

// The link has ended: every file still being received is removed, and each
// is reported with "file-receive-failed" {id, name, error}.
void end_incoming_files(AppHandle& app, Logger& log, IncomingFiles& table);

// A connection's file handling for its session: `message` takes what the
// link receives, into an empty table of its own (files created in `folder`,
// refusals sent to `to_peer`); `link_ended` runs end_incoming_files on that
// table when the link ends. Both run on the session's task. `app` and `sends`
// must outlive them; dropping them removes the files still being received.
struct FileLinkHandlers {
  std::function<void(const TransportMessage&)> message;
  std::function<void()> link_ended;
};
FileLinkHandlers file_link_handlers(AppHandle& app, FileSends& sends, OutboundQueue to_peer,
                                    ReceivedFolder folder);

}  // namespace pellox
