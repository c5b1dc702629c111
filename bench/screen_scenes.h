#pragma once

// What the whole-program benchmark shows on the host's X server: a scrolling
// terminal, a moving window, a full-screen change like a video, or a still
// screen; and, above it all, a stamp that carries the step's number in black
// and white cells, so that the viewer's page can tell which step it draws
// (in the bottom-left corner, or in the moving window's title bar).
// The scene runs on a thread of its own at 60 steps a second and keeps the
// wall-clock time at which each stamp was on the screen.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pellox::bench {

enum class Scene { Terminal, MovingWindow, FullScreen, Idle };
const char* scene_name(Scene scene);

// Where the stamp stands on the host's screen: `kStampBits` cells of
// `cell` pixels in a row, the number's bits and then their complement.
struct StampLayout {
  int x = 0, y = 0, cell = 0;
};
inline constexpr int kStampBits = 16;
StampLayout stamp_layout(int screen_height);

// Where the stamp of each step stands, scene by scene. Most scenes keep it in
// the bottom-left corner; the moving window carries it in its title bar, so
// that its pictures are the window's move alone and not also everything
// between the window and a corner. `at[n]` is the stamp's top-left corner at
// step n (for `kTrackedSteps` steps), empty where it stands still at `fixed`.
struct StampTrack {
  StampLayout fixed;
  int cell = 0;
  std::vector<std::pair<int, int>> at;
};
inline constexpr std::uint32_t kTrackedSteps = 1u << 13;
StampTrack stamp_track(Scene scene, int screen_width, int screen_height);

class SceneRunner {
 public:
  // Opens `display` from the calling thread's network namespace, shows the
  // scene and starts stepping it.
  static std::expected<std::unique_ptr<SceneRunner>, std::string> start(const std::string& display,
                                                                        Scene scene);
  SceneRunner(const SceneRunner&) = delete;
  SceneRunner& operator=(const SceneRunner&) = delete;
  ~SceneRunner();

  // When the stamp of this number was last on the screen (system clock, ms).
  std::optional<std::int64_t> shown_at(std::uint32_t number) const;
  // Steps shown so far.
  std::uint32_t steps() const { return steps_; }

 private:
  SceneRunner() = default;
  void run();

  struct X;
  std::unique_ptr<X> x_;
  Scene scene_ = Scene::Idle;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint32_t> steps_{0};
  mutable std::mutex mutex_;
  std::vector<std::int64_t> shown_at_;
  std::thread thread_;
};

}  // namespace pellox::bench
