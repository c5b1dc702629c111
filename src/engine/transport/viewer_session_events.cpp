/*
 * Turns a log line or an ending reason into one JSON string, with quotes and line breaks escaped,
 * for the page.
 */
#include "engine/transport/viewer_session_events.h"

#include <string>

#include "engine/transport/page_payloads.h"

namespace pellox {

void emit_viewer_log(AppHandle& app, std::string_view line) {
  (void)app.emit("viewer-log", json_text(nlohmann::ordered_json(std::string(line))));
}

void emit_connection_lost(AppHandle& app, std::string_view reason) {
  (void)app.emit("connection-lost", json_text(nlohmann::ordered_json(std::string(reason))));
}

}  // namespace pellox
