/*
 * Builds the function that a session calls for an admitted link to get its handlers for input,
 * clipboard, files and the link's end. The clipboard watcher and the received-clipboard handlers
 * work over one ClipboardSync, whose running flag the end handler clears. The host's set-up adds
 * input injection through the engine's slots; the viewer's leaves input out.
 */
#include "app/host_link_setup.h"

#include <utility>

#include "app/engine.h"
#include "app/input_injection.h"
#include "engine/clipboard/clipboard_apply.h"
#include "engine/clipboard/clipboard_sync.h"
#include "engine/clipboard/clipboard_watcher.h"
#include "engine/core/host_log.h"
#include "engine/file_transfer/handle_file_message.h"

namespace pellox {

ViewerLinkSetup make_link_setup(LinkSetupParts parts, ClipboardWatchers& watchers,
                                FileSends& sends) {
  return [parts = std::move(parts), &watchers, &sends](OutboundQueue queue, AppHandle& app) {
    ViewerLinkHandlers handlers;
    if (parts.input) {
      // The function is copied but `app` is held by reference, so the handlers must not outlive
      // the link's AppHandle.
      handlers.input = [input = parts.input, &app](const InputEvent& event) { input(event, app); };
    }

    ClipboardSync sync;
    std::shared_ptr<Clipboard> clipboard;
    // Without a clipboard, or when the watcher does not start, both clipboard handlers stay unset,
    // so received content is not applied either.
    if (parts.open_clipboard) {
      if (auto opened = parts.open_clipboard()) clipboard = std::move(*opened);
    }
    // Clipboard failures are silent: the link goes on without them.
    if (clipboard && watchers.start_clipboard_watcher(clipboard, send_to_queue(queue), sync,
                                                      parts.clipboard_poll_interval)) {
      handlers.clipboard_text = [clipboard, sync](const std::string& text) {
        apply_remote_clipboard_text(*clipboard, text, *sync.last_fingerprint);
      };
      handlers.clipboard_image = [clipboard, sync](std::span<const std::uint8_t> png) {
        apply_remote_clipboard_image(*clipboard, png, *sync.last_fingerprint);
      };
    }
    FileLinkHandlers files = file_link_handlers(app, sends, queue, parts.received_folder);
    handlers.file_message = std::move(files.message);
    // Set for links without a clipboard too; clearing the flag then has no watcher to end.
    handlers.link_ended = [running = sync.running, files_ended = std::move(files.link_ended)] {
      running->store(false);
      files_ended();
    };
    return handlers;
  };
}

ViewerLinkSetup host_link_setup(Engine& engine) {
  LinkSetupParts parts;
  // The targets are gathered anew for each event and refer to the engine's slots, so the engine
  // must outlive its links.
  parts.input = [&engine](const InputEvent& event, AppHandle& app) {
    InputInjectionTargets targets{
        engine.input_simulator,  engine.monitor_origin,
        engine.active_monitor,   engine.log(),
        make_monitor_enumerator, [&app](std::string_view line) { emit_host_log(app, line); }};
    inject_input_event(event, targets);
  };
  return make_link_setup(std::move(parts), engine.clipboard_watchers, engine.file_sends);
}

ViewerLinkSetup viewer_link_setup(Engine& engine) {
  return make_link_setup(LinkSetupParts{}, engine.clipboard_watchers, engine.file_sends);
}

}  // namespace pellox
