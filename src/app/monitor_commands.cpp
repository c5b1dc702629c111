/*
 * Lists the monitors and produces a timed JPEG preview of one. Both commands enumerate the
 * monitors anew, so an id is checked against the present set. A preview then runs in strict order:
 * find the monitor, grab a frame, reduce it if needed, encode it, and gather the timings. Each
 * failing step returns its error text at once, with no partial preview. The image is passed along
 * as a view, so the frame source or the reduced buffer behind it must live until encoding ends.
 */
#include "app/monitor_commands.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <span>

#include "app/preview_thumbnail.h"
#include "engine/capture/jpeg_encoder.h"
#include "engine/capture/monitor_infos.h"
#include "engine/transport/page_payloads.h"
#include "platform/frame_source.h"
#include "platform/monitor_enumerator.h"

namespace pellox {
namespace {

constexpr std::string_view kUnknownMonitorName = "Unknown";
constexpr int kMinPreviewQuality = 60;
constexpr int kMaxPreviewQuality = 95;

using Clock = std::chrono::steady_clock;

// Truncates, so 1999 microseconds count as 1 ms; a clock that steps backwards gives 0 instead of a
// huge unsigned value.
std::uint64_t whole_ms(Clock::duration elapsed) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
}

std::expected<std::vector<PlatformMonitor>, std::string> enumerate(
    const MonitorCommandParts& parts) {
  if (!parts.backend.open_enumerator) return std::unexpected(std::string("no monitor enumerator"));
  auto enumerator = parts.backend.open_enumerator();
  if (!enumerator) return std::unexpected(enumerator.error());
  return (*enumerator)->enumerate();
}

// The negated test also sends NaN to 0. The upper limit is held as 4294967296 in a float, so the
// check catches every value whose cast would be out of range.
std::uint32_t rounded_u32(float value) {
  const float rounded = std::round(value);
  if (!(rounded > 0.0f)) return 0;
  if (rounded >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rounded);
}

}  // namespace

MonitorCommandParts desktop_monitor_parts() {
  return MonitorCommandParts{
      .backend = {.open_enumerator = make_monitor_enumerator,
                  .open_frame_source = make_frame_source},
  };
}

std::expected<std::vector<MonitorInfo>, std::string> get_monitors(
    const MonitorCommandParts& parts) {
  auto monitors = enumerate(parts);
  if (!monitors) return std::unexpected(monitors.error());
  return collect_monitor_infos(*monitors, kUnknownMonitorName);
}

// For example, 0 becomes 60, 80 stays and 255 becomes 95.
int preview_jpeg_quality(std::uint8_t quality) {
  return std::clamp<int>(quality, kMinPreviewQuality, kMaxPreviewQuality);
}

// A 1920 x 1080 grab with a limit of 1280 has a scale of two thirds and gives 1280 x 720. An empty
// grab returns early because the scale would divide by zero.
PreviewSize preview_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_width) {
  if (width == 0 || height == 0) return {width, height};
  const float target =
      max_width == 0 ? static_cast<float>(width) : static_cast<float>(std::min(max_width, width));
  const float scale = target / static_cast<float>(width);
  return {rounded_u32(target), rounded_u32(scale * static_cast<float>(height))};
}

std::expected<MonitorPreview, std::string> capture_monitor_preview(
    std::uint32_t monitor_id, std::uint32_t max_width, std::uint8_t quality,
    const MonitorCommandParts& parts) {
  const Clock::time_point started = parts.now();
  auto monitors = enumerate(parts);
  if (!monitors) return std::unexpected(monitors.error());
  // The parameter hides the function of the same name, hence the qualified call.
  const auto found = std::ranges::find_if(*monitors, [&](const PlatformMonitor& monitor) {
    return pellox::monitor_id(monitor) == monitor_id;
  });
  if (found == monitors->end()) {
    return std::unexpected("Monitor with id " + std::to_string(monitor_id) + " not found");
  }
  // The info is collected from a span of just this monitor, then given the requested id, so the
  // answer carries the id the page asked about.
  MonitorInfo info = collect_monitor_infos(std::span(&*found, 1), kUnknownMonitorName).front();
  info.id = monitor_id;

  // The capture time includes opening the frame source as well as the grab itself.
  const Clock::time_point grab_started = parts.now();
  if (!parts.backend.open_frame_source) return std::unexpected(std::string("no frame source"));
  auto source = parts.backend.open_frame_source(*found);
  if (!source) return std::unexpected(source.error());
  auto grabbed = (*source)->grab({});
  if (!grabbed) return std::unexpected(grabbed.error());
  const std::uint32_t width = grabbed->width;
  const std::uint32_t height = grabbed->height;
  // The source's own pixels, read while it lives.
  const std::span<const std::uint8_t> pixels = (*source)->pixels();
  // Widening to size_t first keeps the product from wrapping in 32 bits. The view built below
  // trusts width and height, so a short buffer would be read past its end.
  if (pixels.size() < std::size_t{width} * height * ImageView::kBytesPerPixel) {
    return std::unexpected(std::string("grabbed image is smaller than its size"));
  }
  const Clock::time_point grabbed_at = parts.now();

  ImageView image{pixels.data(), width, height, std::size_t{width} * ImageView::kBytesPerPixel};
  // Declared outside the branch because the image view points into it until the encoder is done.
  std::vector<std::uint8_t> reduced;
  const PreviewSize size = preview_size(width, height, max_width);
  if (size.width != width || size.height != height) {
    // The view takes its size and row length from the fitted size, which is what the buffer was
    // made for, not from the requested one.
    const ImageSize fitted = fit_within({width, height}, {size.width, size.height});
    reduced = thumbnail_downscale(image, fitted);
    image = ImageView{reduced.data(), fitted.width, fitted.height,
                      std::size_t{fitted.width} * ImageView::kBytesPerPixel};
  }
  const Clock::time_point resized_at = parts.now();

  JpegEncoder encoder;
  auto jpeg = encoder.encode(image, preview_jpeg_quality(quality));
  if (!jpeg) return std::unexpected(jpeg.error());
  const Clock::time_point encoded_at = parts.now();

  MonitorPreview preview{
      .monitor = std::move(info),
      .image_base64 = "data:image/jpeg;base64," + base64_encode(*jpeg),
      .capture_time_ms = whole_ms(grabbed_at - grab_started),
      .resize_time_ms = whole_ms(resized_at - grabbed_at),
      .encode_time_ms = whole_ms(encoded_at - resized_at),
  };
  // Read last, so the total also covers enumeration and base64 encoding and can exceed the sum of
  // the three steps.
  preview.total_time_ms = whole_ms(parts.now() - started);
  return preview;
}

nlohmann::ordered_json monitor_preview_to_json(const MonitorPreview& preview) {
  // The ordered type keeps the keys in the order they are assigned here.
  nlohmann::ordered_json json;
  json["monitor"] = monitor_info_to_json(preview.monitor);
  json["image_base64"] = preview.image_base64;
  json["total_time_ms"] = preview.total_time_ms;
  json["capture_time_ms"] = preview.capture_time_ms;
  json["resize_time_ms"] = preview.resize_time_ms;
  json["encode_time_ms"] = preview.encode_time_ms;
  return json;
}

}  // namespace pellox
