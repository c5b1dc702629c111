// Content the peer sent, put on the local clipboard. Called by the connection's session for
// each received Clipboard or ClipboardImage message. The fingerprint is stored before the
// clipboard is written, so this connection's watcher does not send the content straight back.
// Content outside the limits of clipboard_limits.h is ignored, as are failures.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "engine/clipboard/clipboard_sync.h"
#include "platform/clipboard.h"

namespace pellox {

void apply_remote_clipboard_text(Clipboard& clipboard, const std::string& text,
                                 ClipboardFingerprint& last);
void apply_remote_clipboard_image(Clipboard& clipboard, std::span<const std::uint8_t> png,
                                  ClipboardFingerprint& last);

std::expected<void, std::string> set_clipboard_text(Clipboard& clipboard, std::string text);

}  // namespace pellox
