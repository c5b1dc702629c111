// The shell's one connection to the engine and the updater: the page-command
// handler, somewhere to run blocking work off the main thread, and the two
// update steps. Everything the shell needs of the engine goes through here.
//
// Built on the main thread after the single-instance guard is claimed; lives
// until the shell's event loop has ended. invoke() runs on the main thread;
// run_in_background() work and the update steps on a runtime thread. The
// destructor stops the engine and joins its threads.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/command_bridge.h"
#include "app/engine.h"
#include "app/panic.h"
#include "app/updater/release_manifest.h"
#include "app/updater/updater.h"
#include "engine/core/app_handle.h"

namespace pellox {

// What the page is told of an offered update.
struct UpdateOffer {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};

class EngineWiring {
 public:
  explicit EngineWiring(std::shared_ptr<AppHandle> app);
  EngineWiring(const EngineWiring&) = delete;
  EngineWiring& operator=(const EngineWiring&) = delete;
  ~EngineWiring();

  // The program's page-command handler; false for a name it does not know.
  bool invoke(PageCall call, const CommandReply& reply);

  void run_in_background(std::function<void()> work);

  // Blocking; call from run_in_background work.
  std::expected<std::optional<UpdateOffer>, std::string> check_for_update();
  std::expected<void, std::string> download_and_install(const std::filesystem::path& program,
                                                        const DownloadObserver& observe);

#if PELLOX_TEST_HOOKS
  // The update feed and key from now on, in place of the build's: only a test
  // that drives the program under automation names one.
  void use_update_feed(UpdaterConfig config);
#endif

 private:
  UpdaterConfig updater_config();

  // Before the engine: the engine's calls reach it until stop() has returned.
  std::shared_ptr<AppHandle> app_;
  Engine engine_{[] {
    EngineOptions options;
    options.log = std::make_shared<PanicRecordingConsole>();
    return options;
  }()};
  std::mutex offered_mutex_;
  std::optional<UpdateInfo> offered_;  // the last check's offer
#if PELLOX_TEST_HOOKS
  std::optional<UpdaterConfig> feed_;  // guarded by offered_mutex_
#endif
};

}  // namespace pellox
