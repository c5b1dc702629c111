#include "fake_frame_source.h"

#include <cstring>

namespace pellox::test {

FakeImage solid_image(std::uint32_t width, std::uint32_t height, std::uint32_t rgba) {
  FakeImage image{{0, 0, width, height}, {}};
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
  return next->area;
}

}  // namespace pellox::test
