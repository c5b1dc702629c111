// The panic path: what the program does when a lock is poisoned, an invariant
// is broken or an exception escapes everything. The report is written whole to
// pellox_panic.log in the application-data folder (offered to the page on the
// next start) and to standard error, then the process ends with exit code 101.
//
// Any thread may panic, several at once; the hook takes no lock, so each
// concurrent panic writes its own whole file and the last rename wins. A
// thread cannot be ended on its own without leaving the state it guarded torn,
// so a panic on any thread ends the whole process. Exceptions that reach the
// edge of a runtime task or a worker thread are caught there and logged (a
// task's also written to the panic log, below, with the process going on);
// only those that escape even that edge reach std::terminate and this path.
//
// install_panic_hook() is called once at start-up on the main thread, before
// any other thread starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "engine/core/logger.h"

namespace pellox {

inline constexpr int kPanicExitCode = 101;

// Where a panic happened and, when it carries one, its message.
struct PanicReport {
  std::string_view file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::optional<std::string_view> message;
};

// The time as a count of 100-nanosecond intervals since 1601-01-01 UTC.
std::uint64_t file_time_intervals(std::chrono::system_clock::time_point time);

// The log text for a panic at `intervals`, with no line break at its end.
std::string panic_log_text(std::uint64_t intervals, const PanicReport& report);

// Writes the report for the current moment to the log file (creating the
// folder; failures ignored) and, with a line break, to standard error.
void panic_hook(const PanicReport& report) noexcept;

// Reports through panic_hook and ends the process with kPanicExitCode.
[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current()) noexcept;

// Routes std::terminate (an uncaught exception, a throwing noexcept function)
// to the panic path for the rest of the run.
void install_panic_hook();

// The desktop program's console. A task that an exception ended is reported
// through panic_hook, as a panic of that task: its line becomes the report's
// message (pellox_panic.log, and standard error), so the page's crash report
// shows it on the next start. Only that task ended: the process goes on.
class PanicRecordingConsole final : public Logger {
 public:
  void info(std::string_view line) override;
  void error(std::string_view line) override;
  void task_failed(std::string_view line, std::source_location where) override;

 private:
  ConsoleLogger console_;
};

}  // namespace pellox
