/*
 * Joins the shell to the engine and the updater. Page calls go to the engine's handler and
 * background work to its executor. The two update steps share offered_, which a check fills and an
 * install reads, so a check must come first.
 */
#include "app/shell/engine_wiring.h"

#include <mutex>
#include <utility>

#include <asio/post.hpp>

namespace pellox {

EngineWiring::EngineWiring(std::shared_ptr<AppHandle> app) : app_(std::move(app)) {}

// Stopped in the body, while all members still exist.
EngineWiring::~EngineWiring() { engine_.stop(); }

bool EngineWiring::invoke(PageCall call, const CommandReply& reply) {
  return invoke_handler(engine_, std::move(call), app_, reply);
}

void EngineWiring::run_in_background(std::function<void()> work) {
  asio::post(engine_.executor(), std::move(work));
}

std::expected<std::optional<UpdateOffer>, std::string> EngineWiring::check_for_update() {
  // Runs before offered_mutex_ is taken: the check blocks, and updater_config() may lock that same
  // mutex itself. A failed check returns early and leaves the earlier offer, whereas one that
  // finds nothing clears it.
  auto checked = pellox::check_for_update(updater_config());
  if (!checked) return std::unexpected(std::move(checked.error()));
  const std::lock_guard lock(offered_mutex_);
  offered_ = *checked;
  if (!offered_) return std::nullopt;
  UpdateOffer offer{.version = offered_->version, .notes = std::nullopt, .pub_date = std::nullopt};
  // Empty fields stay nullopt, so the page can tell a missing note from a text.
  if (!offered_->notes.empty()) offer.notes = offered_->notes;
  if (!offered_->pub_date.empty()) offer.pub_date = offered_->pub_date;
  return offer;
}

std::expected<void, std::string> EngineWiring::download_and_install(
    const std::filesystem::path& program, const DownloadObserver& observe) {
  std::optional<UpdateInfo> offered;
  {
    const std::lock_guard lock(offered_mutex_);
    // Copied so that the lock is not held during the download.
    offered = offered_;
  }
  // The page installs only what a check offered it.
  if (!offered) return std::unexpected(std::string("no update has been offered"));
  return pellox::download_and_install(updater_config(), *offered, program, observe);
}

#if PELLOX_TEST_HOOKS
// Applies from the next check or install, since each asks for the configuration afresh.
void EngineWiring::use_update_feed(UpdaterConfig config) {
  const std::lock_guard lock(offered_mutex_);
  feed_ = std::move(config);
}

UpdaterConfig EngineWiring::updater_config() {
  const std::lock_guard lock(offered_mutex_);
  return feed_ ? *feed_ : built_in_updater_config();
}
#else
// Only the build's settings choose the feed and the key that installs code.
UpdaterConfig EngineWiring::updater_config() { return built_in_updater_config(); }
#endif

}  // namespace pellox
