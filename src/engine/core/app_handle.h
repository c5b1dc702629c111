// The engine's one view of the desktop shell.
//
// Engine tasks call it from any thread of the runtime (and the capture and
// file threads) at any time after start-up; the shell queues each event and
// delivers it to the page on its main thread in the order of the calls.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace pellox {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends the event `name` to the page with `payload_json`, one compact JSON
  // text. Fails when the page can no longer take events (the window is gone).
  virtual std::expected<void, std::string> emit(std::string_view name,
                                                std::string payload_json) = 0;

  // Shows, restores and focuses the main window.
  virtual void reveal_main_window() = 0;

  // The bytes of video emitted that the page has not yet taken: still on
  // their way to it, or waiting in the page for their decode. How far the
  // page is behind; 0 where nothing is queued on the way (tests, the bench).
  virtual std::size_t pending_event_bytes() const { return 0; }
};

}  // namespace pellox
