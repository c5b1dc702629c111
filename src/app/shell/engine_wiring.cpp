#include "app/shell/engine_wiring.h"

#include <utility>

#include "app/runtime.h"

namespace pellox {
namespace {

constexpr std::string_view kUpdaterMissing = "updater not available";

}  // namespace

EngineWiring::EngineWiring(std::shared_ptr<AppHandle> app) : app_(std::move(app)) {}

EngineWiring::~EngineWiring() = default;

bool EngineWiring::invoke(PageCall call, const CommandReply& reply) {
  return invoke_handler(std::move(call), app_, reply);
}

void EngineWiring::run_in_background(std::function<void()> work) {
  asio::post(runtime_executor(), std::move(work));
}

std::expected<std::optional<UpdateOffer>, std::string> EngineWiring::check_for_update() {
  return std::unexpected(std::string(kUpdaterMissing));
}

std::expected<void, std::string> EngineWiring::download_and_install(
    const std::filesystem::path& /*program*/) {
  return std::unexpected(std::string(kUpdaterMissing));
}

}  // namespace pellox
