#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/core/app_handle.h"
#include "engine/session/capture_environment.h"
#include "engine/session/session_config.h"
#include "engine/wire/peer_sink.h"

namespace pellox {

// Raised once the capture loop of a session has left and let go of its
// monitor, pointer and sink.
struct CaptureLoopExit {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
};

// The capture thread of one session, joined by join_capture_thread (or when
// the last copy of the session goes).
struct CaptureThread {
  std::mutex mutex;
  std::jthread thread;
};

// The host's video source for one start of sharing. The start command builds
// it and starts its capture thread; clearing `running` stops the thread at the
// top of its next pass, and join_capture_thread then waits for it.
struct StreamingSession {
  // Takes the "host-log" lines.
  std::shared_ptr<AppHandle> app;
  SessionConfig config;
  std::shared_ptr<std::atomic<bool>> running;
  // Set by the start, by every admission of a viewer and by a monitor switch;
  // the loop takes it with an atomic swap and answers with the monitor list
  // and a whole key frame.
  std::shared_ptr<std::atomic<bool>> keyframe_request;
  // The host's sink: a PeerSet, or a FanOutSink over the LAN and relay sets.
  std::shared_ptr<PeerSink> sink;
  // The monitor to capture (the cell that ACTIVE_MONITOR holds).
  std::shared_ptr<std::atomic<std::uint32_t>> monitor_selector;
  // Told (on the capture thread) the monitor that replaces a captured one
  // that is gone, so that the viewers' input follows; may be empty.
  std::function<void(std::uint32_t)> monitor_replaced;
  CaptureEnvironment environment;
  std::shared_ptr<CaptureLoopExit> loop_exit;
  std::shared_ptr<CaptureThread> capture_thread;
};

// A session with a new `running` flag, cleared; nothing starts.
StreamingSession new_streaming_session(SessionConfig config, std::shared_ptr<PeerSink> sink,
                                       std::shared_ptr<std::atomic<bool>> keyframe_request,
                                       std::shared_ptr<std::atomic<std::uint32_t>> monitor_selector,
                                       std::shared_ptr<AppHandle> app,
                                       CaptureEnvironment environment);

// Sets `running` and the key-frame request and starts the session's thread
// "pellox-capture" over copies of its shared parts. Fails with
// "Session is already running" (also after a failed spawn, whose flag stays
// set) or "Failed to spawn capture thread: {}".
std::expected<void, std::string> start_capture_thread(const StreamingSession& session);

// Clears `running` and joins the capture thread, if one was started.
void join_capture_thread(const StreamingSession& session);

// Waits at most `timeout` for the session's capture loop to leave; whether it has.
bool wait_for_capture_loop_exit(const StreamingSession& session, std::chrono::milliseconds timeout);

}  // namespace pellox
