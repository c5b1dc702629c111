/*
 * Emits a log line as a JSON string, replacing invalid UTF-8 where dump would otherwise throw.
 */
#include "engine/core/host_log.h"

#include <nlohmann/json.hpp>
#include <string>

namespace pellox {

void emit_host_log(AppHandle& app, std::string_view line) {
  const nlohmann::json text = std::string(line);
  (void)app.emit("host-log", text.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace pellox
