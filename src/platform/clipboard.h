// The desktop's clipboard, as text or as a PNG image.
//
// Callers: the clipboard watcher threads read it on every poll, and the session tasks write
// what a peer sent. Any thread may call any operation, several at once: one process-wide
// service does the work and answers calls one after the other. Every operation may fail (no
// owner, no such format, the owner too slow, content over the service's size cap); the error
// is a short text for a log. Reads wait at most the service's time-out for the owner of the
// clipboard. After a successful write this process owns the clipboard, and reads answer from
// the stored copy until another program takes the clipboard over.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace pellox {

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // The clipboard's text, as valid UTF-8.
  virtual std::expected<std::string, std::string> read_text() = 0;
  // The clipboard's image as the bytes of a PNG file, exactly as its owner offers them.
  virtual std::expected<std::vector<std::uint8_t>, std::string> read_png() = 0;
  // Puts text (UTF-8) on the clipboard, replacing whatever was there.
  virtual std::expected<void, std::string> write_text(std::string text) = 0;
  // Puts an image, given as the bytes of a PNG file, on the clipboard.
  virtual std::expected<void, std::string> write_png(std::vector<std::uint8_t> png) = 0;
};

// The desktop's clipboard service for this process, started on first use and shared by every
// caller afterwards (on Linux, an X11 connection to $DISPLAY and its own thread).
std::expected<std::shared_ptr<Clipboard>, std::string> system_clipboard();

}  // namespace pellox
