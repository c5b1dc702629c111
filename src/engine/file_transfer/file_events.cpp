/*
 * Builds the JSON payload of each file transfer event and hands it to the page through one shared
 * emit helper. The payload copies names and error texts, so the views passed in need to live only
 * for the call.
 */
#include "engine/file_transfer/file_events.h"

#include <string>

#include <nlohmann/json.hpp>

namespace pellox {
namespace {

void emit(AppHandle& app, std::string_view name, const nlohmann::ordered_json& payload) {
  // A path the system handed over need not be UTF-8: replace, never throw.
  (void)app.emit(name,
                 payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace

void emit_file_send_started(AppHandle& app, std::uint64_t id, std::string_view name) {
  emit(app, "file-send-started", {{"id", id}, {"name", name}});
}

void emit_file_incoming(AppHandle& app, std::uint64_t id, std::string_view name,
                        const std::filesystem::path& path, std::uint64_t size) {
  // Bytes in the path that are not UTF-8 reach the page as U+FFFD, so the text shown can differ
  // from the path on disk.
  emit(app, "file-incoming", {{"id", id}, {"name", name}, {"path", path.string()}, {"size", size}});
}

// file_send_worker passes the bytes it has queued so far as `received`.
void emit_file_progress(AppHandle& app, std::uint64_t id, std::uint64_t received,
                        std::uint64_t size) {
  emit(app, "file-progress", {{"id", id}, {"received", received}, {"size", size}});
}

void emit_file_received(AppHandle& app, std::uint64_t id, std::string_view name,
                        const std::filesystem::path& path) {
  emit(app, "file-received", {{"id", id}, {"name", name}, {"path", path.string()}});
}

void emit_file_sent(AppHandle& app, std::uint64_t id, std::string_view name, std::uint64_t size) {
  emit(app, "file-sent", {{"id", id}, {"name", name}, {"size", size}});
}

void emit_file_cancelled(AppHandle& app, std::uint64_t id) {
  // The double braces matter: a list of one pair becomes the object {"id": 7}, while {"id", id}
  // alone would become the array ["id", 7].
  emit(app, "file-cancelled", {{"id", id}});
}

void emit_file_send_failed(AppHandle& app, std::uint64_t id, std::string_view name,
                           std::string_view error) {
  emit(app, "file-send-failed", {{"id", id}, {"name", name}, {"error", error}});
}

void emit_file_receive_failed(AppHandle& app, std::uint64_t id, std::string_view name,
                              std::string_view error) {
  emit(app, "file-receive-failed", {{"id", id}, {"name", name}, {"error", error}});
}

}  // namespace pellox
