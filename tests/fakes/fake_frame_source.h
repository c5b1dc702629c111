#pragma once

// A frame source that hands out the images a test queues, one per grab, and
// fails once the queue is empty or where the test queued an error (leaving
// its pixels alone). An image queued with `area.changed` set answers
// grab_changes() the way a source that follows the screen's damage does: it
// keeps only those rectangles in `previous`, copies only them of the image
// into its pixels and reports them. grab() always takes the whole image.

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/frame_source.h"

namespace pellox::test {

struct FakeImage {
  GrabbedArea area;
  std::vector<std::uint8_t> rgba;
};

using FakeGrab = std::expected<FakeImage, std::string>;

// A width x height RGBA image filled with one colour.
FakeImage solid_image(std::uint32_t width, std::uint32_t height, std::uint32_t rgba = 0xFF000000u);

class FakeFrameSource final : public FrameSource {
 public:
  explicit FakeFrameSource(std::shared_ptr<std::deque<FakeGrab>> grabs)
      : grabs_(std::move(grabs)) {}
  std::expected<GrabbedArea, std::string> grab(std::span<std::uint8_t> previous) override;
  std::expected<GrabbedArea, std::string> grab_changes(std::span<std::uint8_t> previous) override;
  std::span<const std::uint8_t> pixels() const override { return pixels_; }
  int whole_grabs() const { return whole_grabs_; }

 private:
  std::shared_ptr<std::deque<FakeGrab>> grabs_;
  std::vector<std::uint8_t> pixels_;
  int whole_grabs_ = 0;
};

}  // namespace pellox::test
