#include "engine/clipboard/clipboard_apply.h"

#include "engine/clipboard/clipboard_fingerprint.h"
#include "engine/clipboard/clipboard_limits.h"
#include "engine/clipboard/clipboard_png.h"

namespace pellox {
namespace {

// The span of one write of received content, ended however the write ends.
class ApplyScope {
 public:
  ApplyScope(ClipboardFingerprint& last, std::string fingerprint) : last_(last) {
    begin_clipboard_apply(last_, std::move(fingerprint));
  }
  ~ApplyScope() { end_clipboard_apply(last_); }
  ApplyScope(const ApplyScope&) = delete;
  ApplyScope& operator=(const ApplyScope&) = delete;

 private:
  ClipboardFingerprint& last_;
};

}  // namespace

void apply_remote_clipboard_text(Clipboard& clipboard, const std::string& text,
                                 ClipboardFingerprint& last) {
  if (text.size() < kMinClipboardTextBytes || text.size() > kMaxClipboardTextBytes) return;
  try {
    ApplyScope scope(last, text_fingerprint(text));
    (void)set_clipboard_text(clipboard, text);
  } catch (const std::exception&) {
    // Out of memory: ignored like any other failure to apply.
  }
}

void apply_remote_clipboard_image(Clipboard& clipboard, std::span<const std::uint8_t> png,
                                  ClipboardFingerprint& last) {
  try {
    // The size and pixel limits are checked before anything is decoded.
    auto image = decode_clipboard_png(png);
    if (!image) return;
    ApplyScope scope(last, image_fingerprint(*image));
    // The file itself goes on the clipboard: it decoded, so it is the picture just
    // fingerprinted.
    (void)clipboard.write_png(std::vector<std::uint8_t>(png.begin(), png.end()));
  } catch (const std::exception&) {
    // Out of memory: ignored like any other failure to apply.
  }
}

std::expected<void, std::string> set_clipboard_text(Clipboard& clipboard, std::string text) {
  return clipboard.write_text(std::move(text));
}

}  // namespace pellox
