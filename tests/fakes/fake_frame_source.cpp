#include "fake_frame_source.h"

#include <cstring>

namespace pellox::test {

FakeImage solid_image(std::uint32_t width, std::uint32_t height, std::uint32_t rgba) {
  FakeImage image{{.x = 0, .y = 0, .width = width, .height = height, .changed = std::nullopt}, {}};
  image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) std::memcpy(&image.rgba[i], &rgba, 4);
  return image;
}

std::expected<GrabbedArea, std::string> FakeFrameSource::grab(std::vector<std::uint8_t>& rgba) {
  if (grabs_->empty()) return std::unexpected("no more fake frames");
  FakeGrab next = std::move(grabs_->front());
  grabs_->pop_front();
  if (!next) return std::unexpected(next.error());
  rgba = std::move(next->rgba);
  next->area.changed.reset();
  ++whole_grabs_;
  return next->area;
}

std::expected<GrabbedArea, std::string> FakeFrameSource::grab_changes(
    std::vector<std::uint8_t>& rgba) {
  if (grabs_->empty() || !grabs_->front() || !grabs_->front()->area.changed) return grab(rgba);
  FakeImage next = std::move(*grabs_->front());
  grabs_->pop_front();
  if (rgba.size() != next.rgba.size()) return std::unexpected("fake image of another size");
  const std::size_t row_bytes = std::size_t{next.area.width} * 4;
  for (const GrabbedRect& part : *next.area.changed) {
    for (std::uint32_t line = 0; line < part.height; ++line) {
      const std::size_t offset = (std::size_t{part.y} + line) * row_bytes + std::size_t{part.x} * 4;
      std::memcpy(rgba.data() + offset, next.rgba.data() + offset, std::size_t{part.width} * 4);
    }
  }
  return next.area;
}

}  // namespace pellox::test
