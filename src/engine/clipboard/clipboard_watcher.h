// The clipboard watcher: one plain thread per connection that polls the local clipboard and
// offers what changed to the peer, as Clipboard (text) or ClipboardImage (PNG) messages.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/clipboard/clipboard_limits.h"
#include "engine/clipboard/clipboard_sync.h"
#include "engine/wire/outbound_queue.h"
#include "engine/wire/transport_message.h"
#include "platform/clipboard.h"

namespace pellox {

// Offers one encoded message to the peer without waiting; answers whether it was taken.
using ClipboardSend = std::function<bool(std::vector<std::uint8_t>)>;

// A sending end of the connection's queue as a ClipboardSend (full or closed: not taken).
ClipboardSend send_to_queue(OutboundQueue queue);

// Local content that may go to the peer: the message to send and its fingerprint.
struct ClipboardCandidate {
  TransportMessage message;
  std::string fingerprint;
};

// What a watcher keeps of the last image it read: the digest of the file the clipboard gave
// and what it made of it, so an unchanged image costs one digest per poll, not a decode and an
// encode.
struct ClipboardImageMemo {
  std::string source_digest;
  std::optional<ClipboardCandidate> candidate;
};

// The clipboard's image, re-encoded as an RGBA PNG of at most kMaxClipboardPngBytes.
std::optional<ClipboardCandidate> read_clipboard_image_png(Clipboard& clipboard,
                                                           ClipboardImageMemo& memo);
// One poll: text when the clipboard has text (none when it is empty or too long, and then no
// image is tried), else the image.
std::optional<ClipboardCandidate> poll_local_clipboard(Clipboard& clipboard,
                                                       ClipboardImageMemo& memo);

// Runs on the watcher's thread until `sync.running` is seen false; releases `send` on return.
void clipboard_watch_loop(std::shared_ptr<Clipboard> clipboard, ClipboardSend send,
                          ClipboardSync sync,
                          std::chrono::milliseconds poll_interval = kClipboardPollInterval);

// One engine's watcher threads ("pellox-clip"), one per connection.
// Links start them at admission from their strand; stop() clears every
// watcher's `running` and joins them all (each within one poll interval); the
// destructor does the same.
class ClipboardWatchers {
 public:
  ClipboardWatchers() = default;
  ClipboardWatchers(const ClipboardWatchers&) = delete;
  ClipboardWatchers& operator=(const ClipboardWatchers&) = delete;
  ~ClipboardWatchers();

  // Fails when no thread can be started, and after stop().
  std::expected<void, std::string> start_clipboard_watcher(
      std::shared_ptr<Clipboard> clipboard, ClipboardSend send, ClipboardSync sync,
      std::chrono::milliseconds poll_interval = kClipboardPollInterval);
  void stop();

 private:
  struct Watcher {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> running;
    std::shared_ptr<std::atomic<bool>> done;
  };

  std::mutex mutex_;
  bool stopped_ = false;
  std::list<Watcher> watchers_;
};

}  // namespace pellox
