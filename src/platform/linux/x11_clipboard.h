// The X11 clipboard service: one thread with its own connection and a hidden window, which
// reads CLIPBOARD by converting it into a property of that window and, after a write, owns
// CLIPBOARD and answers other clients' requests for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "platform/clipboard.h"

namespace pellox {

// Connects to $DISPLAY.
struct X11ClipboardOptions {
  // How long a read waits for the owner's answer (for an INCR transfer: for its next piece).
  std::chrono::milliseconds read_timeout{1000};
  // How long an INCR transfer to another client may stall before it is dropped.
  std::chrono::milliseconds serve_timeout{5000};
  // Reads of more than this many bytes fail.
  std::size_t max_read_bytes = 64u << 20;
};

std::expected<std::shared_ptr<Clipboard>, std::string> start_x11_clipboard(
    const X11ClipboardOptions& options);

}  // namespace pellox
