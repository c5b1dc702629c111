// The host side's two outputs for people: whole console lines (progress to
// standard output, failures to standard error) and "host-log" lines to the
// page. Safe from any thread; a line is written in one piece.
#pragma once

#include <string_view>

#include "engine/transport/app_handle.h"

namespace pellox {

void print_line(std::string_view line);
void print_error_line(std::string_view line);

// "host-log" with the line as a JSON string; a failed emit is dropped.
void emit_host_log(AppHandle& app, std::string_view line);

}  // namespace pellox
