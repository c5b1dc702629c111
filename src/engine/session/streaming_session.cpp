/*
 * Builds streaming sessions and starts, stops and awaits their capture thread. Copies of a session
 * share their flags, exit signal and thread handle through shared pointers, so a stop through one
 * copy reaches the thread running on another. The thread runs the capture loop until `running` is
 * cleared and then signals its exit, which can be awaited with a timeout or by joining.
 */
#include "engine/session/streaming_session.h"

#include <pthread.h>

#include <exception>
#include <system_error>
#include <thread>

#include "engine/session/capture_loop.h"

namespace pellox {
namespace {

void signal_exit(CaptureLoopExit& exit) {
  {
    const std::lock_guard lock(exit.mutex);
    exit.done = true;
  }
  exit.changed.notify_all();
}

void capture_thread_main(const StreamingSession& session) noexcept {
  // Linux accepts at most 15 characters here; this name has 14.
  pthread_setname_np(pthread_self(), "pellox-capture");
  try {
    run_capture_loop(session);
  } catch (const std::exception& error) {
    if (session.environment.log) {
      session.environment.log->error(std::string("[Pellox Engine] capture loop failed: ") +
                                     error.what());
    }
  }
  // Comes after the catch, so a loop that ended with a logged exception also releases those
  // waiting for its exit.
  signal_exit(*session.loop_exit);
}

}  // namespace

StreamingSession new_streaming_session(SessionConfig config, std::shared_ptr<PeerSink> sink,
                                       std::shared_ptr<std::atomic<bool>> keyframe_request,
                                       std::shared_ptr<std::atomic<std::uint32_t>> monitor_selector,
                                       std::shared_ptr<AppHandle> app,
                                       CaptureEnvironment environment) {
  return StreamingSession{
      .app = std::move(app),
      .config = config,
      .running = std::make_shared<std::atomic<bool>>(false),
      .keyframe_request = std::move(keyframe_request),
      .sink = std::move(sink),
      .monitor_selector = std::move(monitor_selector),
      .monitor_replaced = {},
      .environment = std::move(environment),
      .loop_exit = std::make_shared<CaptureLoopExit>(),
      .capture_thread = std::make_shared<CaptureThread>(),
  };
}

std::expected<void, std::string> start_capture_thread(const StreamingSession& session) {
  // The exchange lets just one of several simultaneous callers go on to start a thread.
  if (session.running->exchange(true)) return std::unexpected("Session is already running");
  // Makes the first pass with a viewer send the monitor list and a whole frame.
  session.keyframe_request->exchange(true);
  // The thread's copy leaves the thread handle out: the thread must never be
  // the one that joins itself.
  StreamingSession owned = session;
  owned.capture_thread.reset();
  try {
    const std::lock_guard lock(session.capture_thread->mutex);
    session.capture_thread->thread =
        std::jthread([owned = std::move(owned)] { capture_thread_main(owned); });
  } catch (const std::system_error& error) {
    return std::unexpected(std::string("Failed to spawn capture thread: ") + error.what());
  } catch (const std::bad_alloc& error) {
    return std::unexpected(std::string("Failed to spawn capture thread: ") + error.what());
  }
  return {};
}

void join_capture_thread(const StreamingSession& session) {
  // Must come before the join, which would otherwise wait for a loop that has no reason to end.
  // The loop checks the flag between passes, so the current pass is finished first.
  session.running->store(false);
  // The copy held by the capture thread has no handle; through it this call only asks the loop to
  // stop.
  if (!session.capture_thread) return;
  std::jthread thread;
  {
    const std::lock_guard lock(session.capture_thread->mutex);
    // Moved out under the lock and joined after it is released, so the mutex is not held during
    // the wait. A second caller finds an empty thread and returns without joining.
    thread = std::move(session.capture_thread->thread);
  }
  if (thread.joinable()) thread.join();
}

bool wait_for_capture_loop_exit(const StreamingSession& session,
                                std::chrono::milliseconds timeout) {
  CaptureLoopExit& exit = *session.loop_exit;
  std::unique_lock lock(exit.mutex);
  // The predicate covers an exit signalled before the wait began as well as spurious wakeups.
  // False means the time ran out first.
  return exit.changed.wait_for(lock, timeout, [&] { return exit.done; });
}

}  // namespace pellox
