/*
 * Turns a failure into one report text, written first to the panic log file and then to standard
 * error. panic() and the std::terminate handler both end in panic_hook followed by an immediate
 * exit, while a failed task goes through the same hook but returns to its caller.
 */
#include "app/panic.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>

#include "app/app_data_files.h"

namespace pellox {
namespace {

// 1601-01-01 to 1970-01-01 in 100-nanosecond intervals.
constexpr std::uint64_t kUnixEpochIntervals = 116'444'736'000'000'000ULL;

using Intervals = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

// Straight to the descriptor: stdio's stream lock may be held by the thread
// that broke.
void write_to_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    // A signal can interrupt the write before a byte is out, so it is tried again. A short write
    // drops only the part written, and zero or another error gives up rather than looping for
    // ever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

[[noreturn]] void on_terminate() noexcept {
  std::string message = "uncaught exception";
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      // Rethrowing is how the handler gets at what(); something thrown that is not a
      // std::exception keeps the plain message.
      std::rethrow_exception(current);
    } catch (const std::exception& error) {
      message += ": ";
      message += error.what();
    } catch (...) {
    }
  } else {
    message = "std::terminate called without an exception";
  }
  // The throw site is gone by now; the report names this handler.
  panic(message);
}

}  // namespace

std::uint64_t file_time_intervals(std::chrono::system_clock::time_point time) {
  // One second after the Unix epoch gives 10,000,000 and so 116,444,736,010,000,000. A time before
  // 1970 gives a negative count, which wraps in the cast and wraps back in the sum: -1 yields
  // 116,444,735,999,999,999.
  const auto since_unix = std::chrono::floor<Intervals>(time.time_since_epoch()).count();
  return kUnixEpochIntervals + static_cast<std::uint64_t>(since_unix);
}

std::string panic_log_text(std::uint64_t intervals, const PanicReport& report) {
  std::string text = "Pellox panic @ SystemTime { intervals: ";
  text += std::to_string(intervals);
  text += " }\npanicked at ";
  text += report.file;
  text += ':';
  text += std::to_string(report.line);
  text += ':';
  text += std::to_string(report.column);
  if (report.message) {
    text += ":\n";
    text += *report.message;
  }
  return text;
}

void panic_hook(const PanicReport& report) noexcept {
  // Building the text allocates. An exception leaving this noexcept function would reach
  // std::terminate, whose handler calls panic and so this hook again.
  try {
    const std::string text =
        panic_log_text(file_time_intervals(std::chrono::system_clock::now()), report);
    (void)write_app_file(kPanicLogFileName, text);
    write_to_stderr(text + "\n");
  } catch (...) {
    // Out of memory while reporting: nothing more can be said.
  }
}

void panic(std::string_view message, std::source_location where) noexcept {
  panic_hook(PanicReport{.file = where.file_name(),
                         .line = where.line(),
                         .column = where.column(),
                         .message = message});
  // Static destructors and atexit handlers could block on the broken state.
  std::_Exit(kPanicExitCode);
}

void install_panic_hook() { std::set_terminate(on_terminate); }

void PanicRecordingConsole::info(std::string_view line) { console_.info(line); }

void PanicRecordingConsole::error(std::string_view line) { console_.error(line); }

void PanicRecordingConsole::task_failed(std::string_view line, std::source_location where) {
  panic_hook(PanicReport{
      .file = where.file_name(), .line = where.line(), .column = where.column(), .message = line});
}

}  // namespace pellox
