/*
 * Runs a real capture loop on its own thread against a fake frame feed and a recording sink, and
 * checks how the session starts, works and ends. SessionParts wires the fakes into a session; the
 * tests then drive it through start, wait and join, and watch it through the shared running flag,
 * the key frame request and the videos the sink recorded. Thread names are read from /proc, so the
 * tests need Linux.
 */
#include "engine/session/streaming_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_frame_feed.h"
#include "fakes/recording_app_handle.h"
#include "fakes/recording_logger.h"
#include "fakes/recording_peer_sink.h"

namespace pellox {
namespace {

using namespace std::chrono_literals;

// The names of this process's threads.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // getline drops the newline that ends comm. A thread that ends during the walk leaves an empty
    // name, which matches nothing.
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

struct SessionParts {
  SessionParts() {
    feed->add_monitor({7, "Only", 0, 0, 64, 64, true});
    CaptureEnvironment environment =
        desktop_capture_environment(std::make_shared<RecordingLogger>(), params);
    environment.backend = feed->backend();
    environment.open_pointer_source = {};
    session = new_streaming_session({7, 30}, sink, keyframe_request,
                                    std::make_shared<std::atomic<std::uint32_t>>(7), app,
                                    std::move(environment));
  }
  // The thread works with the feed and the sink, so it is joined before any member goes away. This
  // also runs for a session that never started or was joined already, so the join has to accept
  // both.
  ~SessionParts() { join_capture_thread(session); }

  std::shared_ptr<test::FakeFrameFeed> feed = test::FakeFrameFeed::create();
  std::shared_ptr<test::RecordingPeerSink> sink = std::make_shared<test::RecordingPeerSink>();
  std::shared_ptr<RecordingAppHandle> app = std::make_shared<RecordingAppHandle>();
  std::shared_ptr<std::atomic<bool>> keyframe_request = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<StreamParams> params = std::make_shared<StreamParams>();
  StreamingSession session;
};

TEST(StreamingSession, IsCreatedStoppedAndStartsNothing) {
  SessionParts parts;
  EXPECT_FALSE(parts.session.running->load());
  EXPECT_FALSE(parts.keyframe_request->load());
  // With a timeout of zero this only asks for the state: a loop that never ran does not count as
  // one that has exited.
  EXPECT_FALSE(wait_for_capture_loop_exit(parts.session, 0ms));
  EXPECT_EQ(parts.feed->grab_count(), 0);
}

TEST(StreamingSession, RunsItsLoopOnAThreadNamedPelloxCaptureUntilStopped) {
  SessionParts parts;
  // With no viewer nothing is sent, so the request is still set when it is checked below, however
  // fast the new thread runs.
  parts.sink->set_has_peers(false);
  ASSERT_TRUE(start_capture_thread(parts.session).has_value());
  EXPECT_TRUE(parts.session.running->load());
  // The start asks for a key frame: the first pass with a viewer sends one.
  EXPECT_TRUE(parts.keyframe_request->load());

  bool named = false;
  // The name may appear a moment after the start returns, hence up to 200 tries of 5 ms, about one
  // second.
  for (int i = 0; i < 200 && !named; ++i) {
    named = std::ranges::count(thread_names(), "pellox-capture") == 1;
    if (!named) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(named);

  parts.sink->set_has_peers(true);
  for (int i = 0; i < 400 && parts.sink->videos().empty(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(parts.sink->videos().empty());
  EXPECT_TRUE(parts.sink->videos().front().is_keyframe);

  // The join returns once the thread itself has ended.
  join_capture_thread(parts.session);
  EXPECT_FALSE(parts.session.running->load());
  EXPECT_TRUE(wait_for_capture_loop_exit(parts.session, 0ms));
  EXPECT_EQ(std::ranges::count(thread_names(), "pellox-capture"), 0);
}

TEST(StreamingSession, ASecondStartAnswersAlreadyRunning) {
  SessionParts parts;
  parts.sink->set_has_peers(false);
  ASSERT_TRUE(start_capture_thread(parts.session).has_value());
  const auto again = start_capture_thread(parts.session);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "Session is already running");

  // Clearing the flag is enough to end the loop; the join is left to the destructor of
  // SessionParts.
  parts.session.running->store(false);
  EXPECT_TRUE(wait_for_capture_loop_exit(parts.session, 5s));
}

}  // namespace
}  // namespace pellox
