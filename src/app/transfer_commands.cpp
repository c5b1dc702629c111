#include "app/transfer_commands.h"

#include <optional>
#include <system_error>

#include "app/engine.h"
#include "app/host_sink_slot.h"
#include "app/viewer_link_slot.h"
#include "engine/file_transfer/file_events.h"
#include "engine/file_transfer/file_send_worker.h"
#include "engine/wire/wire_codec.h"

namespace pellox {
namespace {

// The viewer link's sink, else the sharing's; none with neither.
std::shared_ptr<PeerSink> chosen_sink(Engine& engine) {
  const std::lock_guard viewer_lock(engine.viewer_link.mutex);
  if (engine.viewer_link.link) return engine.viewer_link.link->sink;
  const std::lock_guard host_lock(engine.host_sink.mutex);
  if (engine.host_sink.record) return engine.host_sink.record->sink;
  return nullptr;
}

// Sending a directory, a device or a pipe would fail late or never end;
// anything that does not exist is left to the sender, which reports it.
bool sendable(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error) return true;
  return !std::filesystem::exists(status) || std::filesystem::is_regular_file(status);
}

}  // namespace

std::expected<void, std::string> send_file(Engine& engine, const std::filesystem::path& path,
                                           std::shared_ptr<AppHandle> app) {
  const std::shared_ptr<PeerSink> sink = chosen_sink(engine);
  if (!sink) return std::unexpected(std::string("Not connected to a peer"));
  std::optional<OutboundQueue> queue = sink->outbound_queue();
  if (!queue) return std::unexpected(std::string("This transport does not support file transfer"));
  if (!sendable(path)) return std::unexpected(std::string("Only regular files can be sent"));
  auto started = engine.file_sends.start(std::move(app), path, std::move(*queue));
  if (!started) return std::unexpected(started.error());
  return {};
}

void cancel_file(Engine& engine, std::uint64_t id, AppHandle& app) {
  engine.file_sends.cancel_send(id);
  if (const std::shared_ptr<PeerSink> sink = chosen_sink(engine)) {
    if (const auto queue = sink->outbound_queue()) {
      (void)queue->try_enqueue(encode_transport_message(msg::FileCancel{.transfer_id = id}));
    }
  }
  emit_file_cancelled(app, id);
}

}  // namespace pellox
