// Where the engine's console lines go. Each engine has one logger, handed to
// every part that writes lines; the desktop program's writes to the console,
// tests record the lines.
//
// Called from any thread (commands, runtime tasks, the capture, clipboard and
// file threads); a line is taken whole, never interleaved with another.
#pragma once

#include <memory>
#include <source_location>
#include <string_view>

namespace pellox {

class Logger {
 public:
  virtual ~Logger() = default;

  // A progress line: standard output on the console.
  virtual void info(std::string_view line) = 0;
  // A failure line: standard error on the console.
  virtual void error(std::string_view line) = 0;
  // The line for a task (or a runtime handler) that an exception ended,
  // written where the task caught it. A failure line here; the desktop
  // program also keeps it as that task's panic report.
  virtual void task_failed(std::string_view line,
                           std::source_location where = std::source_location::current()) {
    (void)where;
    error(line);
  }
};

// Writes each line with a newline and flushes it at once.
class ConsoleLogger final : public Logger {
 public:
  void info(std::string_view line) override;
  void error(std::string_view line) override;
};

std::shared_ptr<Logger> console_logger();

}  // namespace pellox
