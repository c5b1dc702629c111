#include "engine/core/logger.h"

#include <cstdio>
#include <string>

namespace pellox {
namespace {

// One fwrite per line: stdio locks the stream for the call, so lines of
// several threads never mix.
void write_line(std::FILE* stream, std::string_view line) {
  std::string whole(line);
  whole += '\n';
  std::fwrite(whole.data(), 1, whole.size(), stream);
  std::fflush(stream);
}

}  // namespace

void ConsoleLogger::info(std::string_view line) { write_line(stdout, line); }

void ConsoleLogger::error(std::string_view line) { write_line(stderr, line); }

std::shared_ptr<Logger> console_logger() { return std::make_shared<ConsoleLogger>(); }

}  // namespace pellox
