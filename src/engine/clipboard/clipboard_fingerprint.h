// Content fingerprints: "t:" or "i:" and the 64 lower-case hex digits of a SHA-256 digest.
// They never leave this process; they only stop content from bouncing between the two ends.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/clipboard/clipboard_png.h"
#include "engine/clipboard/clipboard_sync.h"

namespace pellox {

// Over the text's UTF-8 bytes.
std::string text_fingerprint(std::string_view text);
// Over the picture, not the file: width and height (u32 little-endian) and the RGBA pixels, so
// two PNG encoders that pack the same picture differently agree.
std::string image_fingerprint(const RgbaImage& image);
// Decodes the PNG first; fails as decode_clipboard_png does.
std::expected<std::string, std::string> image_fingerprint(std::span<const std::uint8_t> png);

// Stores `fingerprint` and answers true when it differs from the last one; false otherwise.
bool update_clipboard_fingerprint(ClipboardFingerprint& last, const std::string& fingerprint);

// Taken before a poll reads the clipboard: none while received content is being written.
std::optional<std::uint64_t> clipboard_poll_mark(ClipboardFingerprint& last);
// update_clipboard_fingerprint for a poll that began at `mark`; false, storing nothing, when
// received content was written meanwhile.
bool update_clipboard_fingerprint(ClipboardFingerprint& last, const std::string& fingerprint,
                                  std::uint64_t mark);

// Around the write of received content: the first stores its fingerprint.
void begin_clipboard_apply(ClipboardFingerprint& last, std::string fingerprint);
void end_clipboard_apply(ClipboardFingerprint& last);

}  // namespace pellox
