/*
 * Runs a capture thread as a series of passes: take a frame, choose the region to send, encode it
 * into one or more messages and offer them to the sink. The sink's answer moves the adaptive
 * quality, which feeds back into the JPEG quality and frame rate of later passes. The session's
 * atomics and the stream parameters steer the loop and are read again as it goes. Order matters
 * within a pass: a monitor switch raises the key-frame request before that request is consumed,
 * and the cursor follows the capture because it is placed against the capturer's origin and size.
 */
#include "engine/session/capture_loop.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/capture/captured_frame.h"
#include "engine/capture/image_view.h"
#include "engine/capture/monitor_infos.h"
#include "engine/capture/screen_capturer.h"
#include "engine/core/host_log.h"
#include "engine/session/frame_region.h"
#include "engine/session/picture_parts.h"
#include "engine/session/region_encoder.h"
#include "engine/session/size_cap.h"
#include "engine/session/stream_pacing.h"
#include "engine/wire/video_message.h"
#include "platform/monitor_enumerator.h"
#include "platform/pointer_source.h"

namespace pellox {
namespace {

using namespace std::chrono_literals;

// Without viewers the loop still wakes this often, so a new viewer or a cleared `running` is
// noticed after about 200 ms at most.
constexpr CaptureClock::duration kIdleWait = 200ms;
// For this long after a key-frame request, whole frames come due every 600 ms instead of every 2
// s.
constexpr CaptureClock::duration kKeyWindow = 3s;
constexpr CaptureClock::duration kKeyIntervalInWindow = 600ms;
constexpr CaptureClock::duration kKeyInterval = 2s;
constexpr CaptureClock::duration kHeartbeatInterval = 1500ms;
constexpr std::string_view kCodecName = "jpeg-delta";
constexpr std::string_view kDefaultMonitorName = "Display";

std::string size_text(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// The private state of one capture thread; touched by that thread alone.
class CaptureLoop {
 public:
  // Keeps references into `session`, which must therefore outlive the loop. `current_monitor_` has
  // to stay declared before `capturer_`, which is built from it.
  explicit CaptureLoop(const StreamingSession& session)
      : session_(session),
        env_(session.environment),
        params_(*session.environment.stream_params),
        frame_rate_(base_frame_rate(session.config.target_fps)),
        current_monitor_(session.monitor_selector->load()),
        capturer_(session.environment.backend, current_monitor_) {}

  void run() {
    // The pointer is optional: if the source is absent or fails to open, the loop streams without
    // cursor messages.
    if (env_.open_pointer_source) {
      if (auto source = env_.open_pointer_source()) cursor_source_ = std::move(*source);
    }
    last_key_frame_ = last_heartbeat_ = env_.now();
    print("[Pellox Engine] Capture loop started (monitor " +
          std::to_string(session_.config.monitor_id) + ", " + std::to_string(frame_rate_) +
          " fps)");
    while (session_.running->load()) pass();
    print("[Pellox Engine] Capture loop stopped (monitor " +
          std::to_string(session_.config.monitor_id) + ")");
  }

 private:
  void pass() {
    const CaptureClock::time_point start = env_.now();
    // Forgetting the viewers here makes the next attach count as new, which clears the
    // once-per-attach report flags below.
    if (!session_.sink->has_peers()) {
      env_.sleep_for(kIdleWait);
      viewers_seen_ = false;
      return;
    }
    if (!viewers_seen_) {
      host_log("viewer attached — starting screen capture");
      problem_reported_ = false;
      streaming_reported_ = false;
    }
    follow_monitor_selector();

    // Reading and clearing in one step means a request raised after this line stays set for the
    // next pass instead of being lost.
    const bool request = session_.keyframe_request->exchange(false);
    if (request) {
      // A new request restarts the window. One at 10.0 s keeps the short interval until 13.0 s, so
      // whole frames come due at about 10.0, 10.6, 11.2 s and so on, then 2 s apart.
      key_window_end_ = env_.now() + kKeyWindow;
      quality_ = kStartQuality;
    }
    const CaptureClock::time_point now = env_.now();
    const auto key_interval =
        key_window_end_ && now < *key_window_end_ ? kKeyIntervalInWindow : kKeyInterval;
    // While a viewer's fixed stream is active, every pass sends the whole frame, whatever the
    // timer says.
    const bool forced_whole = request || now - last_key_frame_ >= key_interval ||
                              params_.remote_active.load(std::memory_order_relaxed);
    if (forced_whole) {
      drop_previous_frame(capturer_);
      last_key_frame_ = now;
      if (request) send_monitor_list();
    }

    if (auto captured = capture_frame(capturer_, frame_); !captured) {
      env_.log->error("[Pellox Engine] capture error: " + captured.error());
      // A vanished monitor is handled by switching to another, so it does not use up the single
      // problem report of this attach.
      if (!fall_back_from_missing_monitor()) report_problem("capture error: " + captured.error());
    } else {
      send_frame(forced_whole);
    }
    // Runs whether or not the capture succeeded or changed anything, so the pointer keeps moving
    // over a still screen.
    send_cursor();
    pace(start);
    viewers_seen_ = true;
  }

  // A viewer's SwitchMonitor (or a new start) wrote another monitor into the cell.
  void follow_monitor_selector() {
    const std::uint32_t selected = session_.monitor_selector->load();
    if (selected == current_monitor_) return;
    current_monitor_ = selected;
    reset_capturer(capturer_, selected);
    // Raised before pass() consumes the flag, so this same pass sends the monitor list, resets the
    // quality and sends a whole frame of the new monitor.
    session_.keyframe_request->exchange(true);
    print("[Pellox Engine] Switched capture to monitor " + std::to_string(selected));
    // The new monitor may have another size, so the encoder is announced again with the next frame
    // sent.
    encoder_announced_ = false;
  }

  // Opens the enumerator on first use and keeps it between calls. A failed opening and a failed
  // listing both answer none.
  std::optional<std::vector<PlatformMonitor>> list_monitors() {
    if (!enumerator_ && env_.backend.open_enumerator) {
      if (auto opened = env_.backend.open_enumerator()) enumerator_ = std::move(*opened);
    }
    if (!enumerator_) return std::nullopt;
    auto monitors = enumerator_->enumerate();
    if (!monitors) {
      // Opened afresh next time: the display may have gone away.
      enumerator_.reset();
      return std::nullopt;
    }
    return std::move(*monitors);
  }

  // When the monitors cannot be listed, the message still goes out, with an empty list.
  void send_monitor_list() {
    std::vector<MonitorInfo> infos;
    if (auto monitors = list_monitors())
      infos = collect_monitor_infos(*monitors, kDefaultMonitorName);
    session_.sink->push_control(control::MonitorList{std::move(infos)});
  }

  // The captured monitor is gone (unplugged, screens rearranged): the primary
  // one (else the first) takes its place from the next pass on, which sends
  // the viewers the new list and a whole frame. False while it is listed.
  bool fall_back_from_missing_monitor() {
    const auto monitors = list_monitors();
    // A failed or empty listing does not prove that this monitor is gone, so the selection stays
    // as it is.
    if (!monitors || monitors->empty()) return false;
    const auto listed = [&](const PlatformMonitor& m) { return monitor_id(m) == current_monitor_; };
    if (std::ranges::any_of(*monitors, listed)) return false;
    const auto primary = std::ranges::find_if(
        *monitors, [](const PlatformMonitor& m) { return m.is_primary.value_or(false); });
    const PlatformMonitor& chosen = primary != monitors->end() ? *primary : monitors->front();
    const std::uint32_t id = monitor_id(chosen);
    // Only the shared selector changes here. The next pass sees that it differs from
    // `current_monitor_` and does the actual switch in follow_monitor_selector().
    session_.monitor_selector->store(id);
    if (session_.monitor_replaced) session_.monitor_replaced(id);
    host_log("monitor " + std::to_string(current_monitor_) + " is gone — sharing monitor " +
             std::to_string(id) + " (" + chosen.name.value_or(std::string(kDefaultMonitorName)) +
             ") instead");
    return true;
  }

  void send_frame(bool forced_whole) {
    // Checked before the early return below, so viewers of an unchanging screen still get
    // heartbeats.
    if (env_.now() - last_heartbeat_ >= kHeartbeatInterval) {
      last_heartbeat_ = env_.now();
      session_.sink->push_control(control::Heartbeat{});
    }
    if (frame_.dirty.empty() && !forced_whole) return;

    const std::uint32_t width = frame_.width;
    const std::uint32_t height = frame_.height;
    if (!encoder_announced_) {
      print("[Pellox Engine] encoder ready: " + std::string(kCodecName) + " @ " +
            size_text(width, height) + " (hw=false)");
      session_.sink->push_control(
          control::EncoderReady{std::string(kCodecName), width, height, false});
      encoder_announced_ = true;
    }
    // The viewer's fixed quality takes precedence. `quality_` goes on adapting meanwhile and
    // applies again once the fixed stream ends.
    const std::uint32_t quality = params_.remote_active.load(std::memory_order_relaxed)
                                      ? params_.remote_quality.load(std::memory_order_relaxed)
                                      : quality_;
    const FrameRegion region = choose_frame_region(frame_, forced_whole);

    // The region is a view into the frame: no pixel is copied before the resampler or encoder.
    const ImageView whole{frame_.data.data(), width, height, std::size_t{width} * 4};
    // At four bytes a pixel, a 1920x1080 frame needs 8294400 bytes. With a shorter buffer the
    // encoder would read past its end, so such a frame is reported and dropped.
    const bool complete = frame_.data.size() >= std::size_t{width} * 4 * height;
    const ImageView view = whole.crop(static_cast<std::uint32_t>(region.rect.x),
                                      static_cast<std::uint32_t>(region.rect.y), region.rect.width,
                                      region.rect.height);
    // A crop that comes back in another size than asked for would not match the crop fields in the
    // message, so it is not sent either.
    if (!complete || view.width != region.rect.width || view.height != region.rect.height) {
      report_no_packet(width, height);
      return;
    }
    const float scale = frame_scale(width, height, size_cap(params_));
    const std::optional<bool> offered = offer_picture(whole, region, scale, jpeg_quality(quality));
    if (!offered) {
      report_no_packet(width, height);
      return;
    }
    const bool taken = *offered;
    if (taken && !streaming_reported_) {
      host_log("streaming video " + size_text(width, height));
      streaming_reported_ = true;
    }
    // Reached only when the encoder produced a picture, since an encoding failure says nothing
    // about the link. From 72, two refusals give 62 and then 52, and each accepted picture adds 1.
    quality_ = adapted_quality(quality_, taken);
  }

  // Encodes `region` of the frame `whole` and offers it to the viewers: as
  // one picture, or as bands (picture_bands) when it is guessed larger than
  // one message to the slowest viewer may be. Whether every viewer took it;
  // none when the encoder produced nothing.
  std::optional<bool> offer_picture(const ImageView& whole, const FrameRegion& region, float scale,
                                    int quality) {
    // The whole screen and the regions that change are guessed apart: a
    // busy window says little about the text around it.
    PictureSizeGuess& guess = region.is_keyframe ? whole_size_guess_ : region_size_guess_;
    // Before the first recorded picture there is no guess, and the region goes out as a single
    // band.
    picture_bands(region.rect, guess.guess(region.rect), session_.sink->video_message_bound(),
                  bands_);
    // May still hold bands of a picture whose encoding failed part way; they must not travel with
    // this one.
    parts_.clear();
    for (const Rect& band : bands_) {
      const ImageView view =
          whole.crop(static_cast<std::uint32_t>(band.x), static_cast<std::uint32_t>(band.y),
                     band.width, band.height);
      // The JPEG is written once, into the message that goes on the wire.
      auto jpeg = encoder_.encode(view, scale, quality,
                                  [this](std::size_t most) { return message_.reserve(most); });
      // Nothing has been pushed yet, so one failed band drops the whole picture and viewers never
      // get part of it.
      if (!jpeg) return std::nullopt;
      // Recorded band by band, so a picture sent in bands moves the guess several times, the last
      // bands weighing most.
      guess.record(band, *jpeg);
      const EncodedVideoPacket fields{
          .codec = VideoCodec::Jpeg,
          .data = {},
          .timestamp_ms = frame_.timestamp_ms,
          // Only an image of the whole frame is a key frame.
          .is_keyframe = region.is_keyframe && bands_.size() == 1,
          .dirty_ratio = region.dirty_ratio,
          .crop_x = static_cast<std::uint32_t>(band.x),
          .crop_y = static_cast<std::uint32_t>(band.y),
          .crop_width = band.width,
          .crop_height = band.height,
          .full_width = whole.width,
          .full_height = whole.height,
      };
      parts_.push_back(message_.finish(*jpeg, fields));
    }
    if (parts_.size() == 1) return session_.sink->push_video(std::move(parts_.front()));
    // A band is not marked as a key frame itself, so the sink is told separately that together
    // they make up the whole frame.
    return session_.sink->push_video_parts(std::exchange(parts_, {}), region.is_keyframe);
  }

  void send_cursor() {
    if (!cursor_source_) return;
    const auto position = cursor_source_->position();
    if (!position) return;
    // Turns a desktop coordinate into one inside the captured monitor: x 2500 with origin 1920 and
    // width 1920 gives 580, and x 100 gives 0. The 64-bit arithmetic keeps the subtraction from
    // overflowing, and a length of 0 gives 0.
    const auto clamp_axis = [](std::int32_t at, std::int32_t origin, std::uint32_t length) {
      const std::int64_t last = std::max<std::int64_t>(std::int64_t{length} - 1, 0);
      return static_cast<std::int32_t>(
          std::clamp<std::int64_t>(std::int64_t{at} - origin, 0, last));
    };
    const PointerPosition cursor{
        clamp_axis(position->x, capturer_.origin_x, capturer_.previous_width),
        clamp_axis(position->y, capturer_.origin_y, capturer_.previous_height)};
    // A resting pointer sends nothing; the comparison is made after clamping, so moves wholly
    // beyond one edge may send nothing too.
    if (last_cursor_ == cursor) return;
    session_.sink->push_control(control::Cursor{cursor.x, cursor.y});
    last_cursor_ = cursor;
  }

  // Capture and encoding time count against the interval.
  void pace(CaptureClock::time_point start) {
    const std::uint32_t rate = effective_frame_rate(
        frame_rate_, params_.remote_active.load(std::memory_order_relaxed), quality_);
    const CaptureClock::duration interval = frame_interval(rate);
    const CaptureClock::duration spent = env_.now() - start;
    // At 30 fps the interval is 33 ms, so a pass that took 12 ms sleeps 21. A pass that overran
    // does not sleep, and the lost time is not made up, as the next pass measures from its own
    // start.
    if (spent < interval) env_.sleep_for(interval - spent);
  }

  void report_no_packet(std::uint32_t width, std::uint32_t height) {
    report_problem("encode produced no packet (" + size_text(width, height) + " — size mismatch?)");
  }

  // Capture and encoding problems share one report per attach of viewers.
  void report_problem(std::string_view line) {
    // The flag is cleared when viewers attach, so a fault repeated on every pass does not flood
    // the host's log.
    if (problem_reported_) return;
    host_log(line);
    problem_reported_ = true;
  }

  void print(std::string_view line) const { env_.log->info(line); }

  void host_log(std::string_view line) const {
    // Sessions without an app handle have no host log, so the line is dropped.
    if (session_.app) emit_host_log(*session_.app, line);
  }

  const StreamingSession& session_;
  const CaptureEnvironment& env_;
  const StreamParams& params_;
  const std::uint32_t frame_rate_;
  std::uint32_t current_monitor_;
  ScreenCapturer capturer_;
  std::unique_ptr<PointerSource> cursor_source_;
  std::unique_ptr<MonitorEnumerator> enumerator_;
  CapturedFrame frame_;
  RegionEncoder encoder_;
  PictureSizeGuess whole_size_guess_;
  PictureSizeGuess region_size_guess_;
  // A picture's bands and their messages, kept so a pass allocates no lists.
  std::vector<Rect> bands_;
  std::vector<VideoMessage> parts_;
  VideoMessageBuilder message_;
  std::uint32_t quality_ = kStartQuality;
  // Empty until the first key-frame request; the longer interval applies until then.
  std::optional<CaptureClock::time_point> key_window_end_;
  CaptureClock::time_point last_key_frame_;
  CaptureClock::time_point last_heartbeat_;
  // The last position sent, in monitor pixels; empty until the first, which is therefore always
  // sent.
  std::optional<PointerPosition> last_cursor_;
  bool viewers_seen_ = false;
  bool encoder_announced_ = false;
  bool problem_reported_ = false;
  bool streaming_reported_ = false;
};

}  // namespace

void run_capture_loop(const StreamingSession& session) { CaptureLoop(session).run(); }

}  // namespace pellox
