// The page's monitor commands: the list of monitors to share and a timed
// preview of one of them. Both run on the shell's main thread; the preview
// grabs and encodes one whole frame, so the window waits for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/capture/capture_backend.h"
#include "engine/wire/transport_message.h"

namespace pellox {

// What a preview reports: the monitor, the image as a JPEG data URL and how
// long each step took, in whole milliseconds (truncated).
struct MonitorPreview {
  MonitorInfo monitor;
  std::string image_base64;  // "data:image/jpeg;base64,..."
  std::uint64_t total_time_ms = 0;
  std::uint64_t capture_time_ms = 0;
  std::uint64_t resize_time_ms = 0;
  std::uint64_t encode_time_ms = 0;
};

// Where the commands find monitors and pixels, and the clock their timings
// use; the desktop's and the steady clock by default.
struct MonitorCommandParts {
  CaptureBackend backend;
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

MonitorCommandParts desktop_monitor_parts();

// The monitors in enumeration order; a name that cannot be read is "Unknown".
std::expected<std::vector<MonitorInfo>, std::string> get_monitors(
    const MonitorCommandParts& parts = desktop_monitor_parts());

// The JPEG quality of a preview: `quality` clamped to 60..95.
int preview_jpeg_quality(std::uint8_t quality);

// The preview's size for a W x H grab: width min(max_width, W) (W when
// max_width is 0, never enlarged), height in proportion, each rounded.
struct PreviewSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PreviewSize&) const = default;
};
PreviewSize preview_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_width);

// Grabs monitor `monitor_id`, reduces it to at most `max_width` pixels wide
// and encodes it as JPEG. Fails with "Monitor with id {} not found", or with
// the enumeration's, grab's or encoder's error text.
std::expected<MonitorPreview, std::string> capture_monitor_preview(
    std::uint32_t monitor_id, std::uint32_t max_width, std::uint8_t quality,
    const MonitorCommandParts& parts = desktop_monitor_parts());

// {"monitor","image_base64","total_time_ms","capture_time_ms","resize_time_ms","encode_time_ms"}
nlohmann::ordered_json monitor_preview_to_json(const MonitorPreview& preview);

}  // namespace pellox
