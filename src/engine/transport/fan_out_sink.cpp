/*
 * Passes each call on to the sinks in list order and folds their answers into one. Pushes reach
 * every sink, each with its own copy of the message, while outbound_queue() and has_peers() stop
 * at the first sink that settles the answer.
 */
#include "engine/transport/fan_out_sink.h"

#include <utility>

namespace pellox {

FanOutSink::FanOutSink(std::vector<std::shared_ptr<PeerSink>> sinks) : sinks_(std::move(sinks)) {}

bool FanOutSink::push_video(VideoMessage message) {
  bool all_took = true;
  for (const auto& sink : sinks_) {
    // The call stands outside any && with all_took, so one sink's refusal does not keep the
    // picture from the next.
    if (!sink->push_video(message)) all_took = false;
  }
  return all_took;
}

bool FanOutSink::push_video_parts(std::vector<VideoMessage> parts, bool whole_frame) {
  bool all_took = true;
  for (const auto& sink : sinks_) {
    if (!sink->push_video_parts(parts, whole_frame)) all_took = false;
  }
  return all_took;
}

std::optional<std::size_t> FanOutSink::video_message_bound() {
  std::optional<std::size_t> least;
  for (const auto& sink : sinks_) {
    const auto bound = sink->video_message_bound();
    // Sinks without a bound are skipped: none, 1200 and 900 give 900.
    if (bound && (!least || *bound < *least)) least = bound;
  }
  return least;
}

void FanOutSink::push_input(InputEvent event) {
  for (const auto& sink : sinks_) sink->push_input(event);
}

void FanOutSink::push_control(ControlMessage message) {
  for (const auto& sink : sinks_) sink->push_control(message);
}

std::optional<OutboundQueue> FanOutSink::outbound_queue() {
  for (const auto& sink : sinks_) {
    if (auto queue = sink->outbound_queue()) return queue;
  }
  return std::nullopt;
}

bool FanOutSink::has_peers() {
  for (const auto& sink : sinks_) {
    if (sink->has_peers()) return true;
  }
  return false;
}

}  // namespace pellox
