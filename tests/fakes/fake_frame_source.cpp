/*
 * Plays back a queue shared with the test, taking one entry from the front per grab. The source's
 * own pixels hold the last image, and both kinds of grab copy from them into `previous` before
 * overwriting them.
 */
#include "fake_frame_source.h"

#include <cstring>

namespace pellox::test {

FakeImage solid_image(std::uint32_t width, std::uint32_t height, std::uint32_t rgba) {
  FakeImage image{{.x = 0, .y = 0, .width = width, .height = height, .changed = std::nullopt}, {}};
  image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  // Copies the value in host byte order: on a little-endian machine 0xFF000000 becomes the bytes
  // 0, 0, 0, 255, opaque black.
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) std::memcpy(&image.rgba[i], &rgba, 4);
  return image;
}

std::expected<GrabbedArea, std::string> FakeFrameSource::grab(std::span<std::uint8_t> previous) {
  if (grabs_->empty()) return std::unexpected("no more fake frames");
  FakeGrab next = std::move(grabs_->front());
  grabs_->pop_front();
  if (!next) return std::unexpected(next.error());
  if (!pixels_.empty() && previous.size() == pixels_.size()) {
    std::memcpy(previous.data(), pixels_.data(), pixels_.size());
  }
  pixels_ = std::move(next->rgba);
  next->area.changed.reset();
  ++whole_grabs_;
  return next->area;
}

std::expected<GrabbedArea, std::string> FakeFrameSource::grab_changes(
    std::span<std::uint8_t> previous) {
  // An empty queue, a queued error and an image without `changed` all go to grab, which handles
  // each of them.
  if (grabs_->empty() || !grabs_->front() || !grabs_->front()->area.changed) return grab(previous);
  FakeImage next = std::move(*grabs_->front());
  grabs_->pop_front();
  if (pixels_.size() != next.rgba.size() || previous.size() != pixels_.size()) {
    return std::unexpected("fake image of another size");
  }
  const std::size_t row_bytes = std::size_t{next.area.width} * 4;
  for (const GrabbedRect& part : *next.area.changed) {
    for (std::uint32_t line = 0; line < part.height; ++line) {
      // With rows 10 pixels wide, a part at x 2, y 3 starts at byte 3 * 40 + 2 * 4 = 128. The old
      // bytes must be saved before the next copy replaces them.
      const std::size_t offset = (std::size_t{part.y} + line) * row_bytes + std::size_t{part.x} * 4;
      const std::size_t bytes = std::size_t{part.width} * 4;
      std::memcpy(previous.data() + offset, pixels_.data() + offset, bytes);
      std::memcpy(pixels_.data() + offset, next.rgba.data() + offset, bytes);
    }
  }
  return next.area;
}

}  // namespace pellox::test
