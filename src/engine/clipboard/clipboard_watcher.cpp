/*
 * Polls the local clipboard on a thread per connection and sends what changed to the peer. Each
 * poll takes a mark, reads text or else an image into a candidate, and sends it only when its
 * fingerprint is new and no received content was written since the mark. Images are re-encoded
 * before sending, and the memo keeps the last result. ClipboardWatchers owns the threads: starting
 * one also clears out finished ones, and stop() ends them all and bars later starts.
 */
#include "engine/clipboard/clipboard_watcher.h"

#include <pthread.h>

#include <sodium.h>

#include <array>
#include <limits>
#include <system_error>
#include <thread>

#include "engine/clipboard/clipboard_fingerprint.h"
#include "engine/clipboard/clipboard_png.h"
#include "engine/wire/wire_codec.h"

namespace pellox {
namespace {

std::string digest_of(const std::vector<std::uint8_t>& bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  return std::string(digest.begin(), digest.end());
}

std::optional<ClipboardCandidate> candidate_from_png(const std::vector<std::uint8_t>& source) {
  // The local file may be larger than the limit for sending: only its re-encoding counts.
  auto image = decode_clipboard_png(source, std::numeric_limits<std::size_t>::max());
  if (!image) return std::nullopt;
  auto png = encode_clipboard_png(*image);
  if (!png) return std::nullopt;
  // The fingerprint comes from the pixels, so it does not depend on which encoder packed the
  // picture.
  return ClipboardCandidate{msg::ClipboardImage{std::move(*png)}, image_fingerprint(*image)};
}

}  // namespace

ClipboardSend send_to_queue(OutboundQueue queue) {
  return [queue = std::move(queue)](std::vector<std::uint8_t> message) {
    return queue.try_enqueue(std::move(message)) == EnqueueResult::Queued;
  };
}

std::optional<ClipboardCandidate> read_clipboard_image_png(Clipboard& clipboard,
                                                           ClipboardImageMemo& memo) {
  auto source = clipboard.read_png();
  if (!source) return std::nullopt;
  std::string digest = digest_of(*source);
  // A new memo's digest is empty and cannot equal a 32-byte one, so the first image is converted.
  // A file that fails to convert is remembered as no candidate and is not tried again until its
  // bytes change.
  if (digest != memo.source_digest) {
    memo.candidate = candidate_from_png(*source);
    // Stored last: if the conversion throws, the digest still differs at the next poll and the
    // file is tried again.
    memo.source_digest = std::move(digest);
  }
  return memo.candidate;
}

std::optional<ClipboardCandidate> poll_local_clipboard(Clipboard& clipboard,
                                                       ClipboardImageMemo& memo) {
  if (auto text = clipboard.read_text()) {
    if (text->size() < kMinClipboardTextBytes || text->size() > kMaxClipboardTextBytes)
      return std::nullopt;
    std::string fingerprint = text_fingerprint(*text);
    return ClipboardCandidate{msg::Clipboard{std::move(*text)}, std::move(fingerprint)};
  }
  return read_clipboard_image_png(clipboard, memo);
}

void clipboard_watch_loop(std::shared_ptr<Clipboard> clipboard, ClipboardSend send,
                          ClipboardSync sync, std::chrono::milliseconds poll_interval) {
  ClipboardImageMemo memo;
  // Whatever was on the clipboard before the connection stays here.
  try {
    const auto mark = clipboard_poll_mark(*sync.last_fingerprint);
    auto baseline = poll_local_clipboard(*clipboard, memo);
    if (mark && baseline)
      update_clipboard_fingerprint(*sync.last_fingerprint, baseline->fingerprint, *mark);
  } catch (const std::exception&) {
  }
  while (sync.running->load()) {
    // A failed poll (out of memory on a huge image, say) is as silent as a failed read.
    try {
      // While received content is being written, what the clipboard shows is not news.
      if (const auto mark = clipboard_poll_mark(*sync.last_fingerprint)) {
        auto candidate = poll_local_clipboard(*clipboard, memo);
        // The fingerprint is stored before the send, and its lock is released by the time the
        // message is encoded.
        if (candidate &&
            update_clipboard_fingerprint(*sync.last_fingerprint, candidate->fingerprint, *mark))
          send(encode_transport_message(candidate->message));
      }
    } catch (const std::exception&) {
    }
    // Outside the try, so a failing poll also waits instead of spinning.
    std::this_thread::sleep_for(poll_interval);
  }
}

ClipboardWatchers::~ClipboardWatchers() { stop(); }

std::expected<void, std::string> ClipboardWatchers::start_clipboard_watcher(
    std::shared_ptr<Clipboard> clipboard, ClipboardSend send, ClipboardSync sync,
    std::chrono::milliseconds poll_interval) {
  const std::lock_guard lock(mutex_);
  if (stopped_) return std::unexpected(std::string("cannot start the clipboard watcher: stopped"));
  // Watchers whose link has ended are joined here, so the list stays short.
  watchers_.remove_if([](const Watcher& watcher) { return watcher.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  // Copied before sync moves into the thread, so stop() can clear the same flag the loop reads.
  auto running = sync.running;
  try {
    watchers_.push_back(
        Watcher{std::jthread([clipboard = std::move(clipboard), send = std::move(send),
                              sync = std::move(sync), poll_interval, done]() mutable {
                  pthread_setname_np(pthread_self(), "pellox-clip");
                  clipboard_watch_loop(std::move(clipboard), std::move(send), std::move(sync),
                                       poll_interval);
                  // The thread's last step, so joining a watcher marked done hardly waits.
                  done->store(true);
                }),
                std::move(running), done});
  } catch (const std::system_error& error) {
    return std::unexpected(std::string("cannot start the clipboard watcher: ") + error.what());
  }
  return {};
}

void ClipboardWatchers::stop() {
  std::list<Watcher> joining;
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    joining.swap(watchers_);
  }
  // All flags are cleared before the first join, so the waits overlap: three idle watchers take
  // about one poll interval, not three.
  for (Watcher& watcher : joining) watcher.running->store(false);
  // Destroying a jthread joins it, here with the lock released so that other callers are not held
  // up.
  joining.clear();
}

}  // namespace pellox
