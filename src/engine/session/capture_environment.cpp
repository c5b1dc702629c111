#include "engine/session/capture_environment.h"

#include <cstdio>
#include <thread>

#include "platform/frame_source.h"
#include "platform/monitor_enumerator.h"

namespace pellox {
namespace {

void write_line(std::FILE* stream, std::string_view line) {
  std::string whole(line);
  whole += '\n';
  std::fwrite(whole.data(), 1, whole.size(), stream);
  std::fflush(stream);
}

}  // namespace

CaptureEnvironment desktop_capture_environment() {
  return CaptureEnvironment{
      .backend = {.open_enumerator = make_monitor_enumerator,
                  .open_frame_source = make_frame_source},
      .open_pointer_source = make_pointer_source,
      .now = [] { return CaptureClock::now(); },
      .sleep_for = [](CaptureClock::duration d) { std::this_thread::sleep_for(d); },
      .print_line = [](std::string_view line) { write_line(stdout, line); },
      .print_error_line = [](std::string_view line) { write_line(stderr, line); },
      .stream_params = &process_stream_params(),
  };
}

}  // namespace pellox
