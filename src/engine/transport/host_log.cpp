/*
 * Writes flushed console lines, and sends lines to the page as JSON-encoded "host-log" events.
 */
#include "engine/transport/host_log.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace pellox {

namespace {

void write_line(std::FILE* stream, std::string_view line) {
  std::string whole(line);
  whole += '\n';
  std::fwrite(whole.data(), 1, whole.size(), stream);
  std::fflush(stream);
}

}  // namespace

void print_line(std::string_view line) { write_line(stdout, line); }

void print_error_line(std::string_view line) { write_line(stderr, line); }

void emit_host_log(AppHandle& app, std::string_view line) {
  // The replace handler matters for lines with invalid UTF-8: the default strict one would make
  // dump() throw.
  const nlohmann::json text = std::string(line);
  (void)app.emit("host-log", text.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace pellox
