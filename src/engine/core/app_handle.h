// The engine's one view of the desktop shell.
//
// Engine tasks call it from any thread of the runtime (and the capture and
// file threads) at any time after start-up; the shell queues each event and
// delivers it to the page on its main thread in the order of the calls.
#pragma once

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
};

}  // namespace pellox
