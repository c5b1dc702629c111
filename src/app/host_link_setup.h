// What an admitted link does besides video: the viewer's input (host side),
// clipboard synchronisation and file reception, on both sides. The hosting
// and connect commands hand these set-ups to the link starters; the sessions
// call them once per admitted link, on the link's strand.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "engine/clipboard/clipboard_limits.h"
#include "engine/clipboard/clipboard_watcher.h"
#include "engine/file_transfer/file_sends.h"
#include "engine/file_transfer/incoming_files.h"
#include "engine/transport/host_session.h"
#include "platform/app_data_dir.h"
#include "platform/clipboard.h"

namespace pellox {

class Engine;

struct LinkSetupParts {
  // Replays the peer's input; none on the viewer side, which takes no input.
  // `app` is the link's, for the lines the host's page shows.
  std::function<void(const InputEvent&, AppHandle&)> input;
  // Asked once per link; a link without a clipboard leaves clipboard messages
  // unapplied and sends none.
  std::function<std::expected<std::shared_ptr<Clipboard>, std::string>()> open_clipboard =
      system_clipboard;
  ReceivedFolder received_folder = received_dir;
  std::chrono::milliseconds clipboard_poll_interval = kClipboardPollInterval;
};

// Per link: a ClipboardSync and its watcher thread (one of `watchers`) over a
// sending end of the link's queue, the received-clipboard handlers, an empty
// incoming-file table whose peer cancels reach `sends`, and on the link's end
// the watcher's stop and the end of the files still being received.
// `watchers` and `sends` must outlive every link.
ViewerLinkSetup make_link_setup(LinkSetupParts parts, ClipboardWatchers& watchers,
                                FileSends& sends);

// The host's: input injected on the desktop through the engine's slots, the
// desktop's clipboard, files into the received folder.
ViewerLinkSetup host_link_setup(Engine& engine);
// The viewer's: the same without input.
ViewerLinkSetup viewer_link_setup(Engine& engine);

}  // namespace pellox
