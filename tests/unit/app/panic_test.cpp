/*
 * Checks what a panic leaves behind: the text in the log, the same text on standard error and the
 * exit code 101. A panic ends its process, so those cases run in a forked child through run_child,
 * which hands back the exit code and the captured standard error. The child inherits the sandbox's
 * folders, so the sandbox must exist before the fork, and the parent reads the log there
 * afterwards. Exceptions that end just a task leave the same kind of report, but there the child
 * has to run on and exit with 0.
 */
#include "app/panic.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "app/command_bridge.h"
#include "app/engine.h"
#include "engine/discovery/task_fault.h"
#include "engine/transport/link_task.h"
#include "platform/whole_file.h"
#include "support/user_dirs_sandbox.h"

namespace pellox {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::system_clock;
using testing::UserDirsSandbox;

// exited stays false, and code -1, when the pipe or the fork fails or a signal ends the child, so
// such an end cannot pass for an exit code.
struct ChildEnd {
  bool exited = false;
  int code = -1;
  std::string err;
};

// Runs `body` in a forked child with its standard error captured; a body that
// returns ends the child with 0.
ChildEnd run_child(const std::function<void()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
    // The child is a copy of the whole test process. The _exit after the body skips static
    // destructors and exit handlers, which belong to the parent. A failed gtest check in here
    // would not reach the parent either, so bodies report through their exit code.
    body();
    ::_exit(0);
  }
  ::close(fds[1]);
  ChildEnd end;
  char buffer[512];
  // read answers 0 only when no write end is open any more, which is why the parent has closed its
  // own. Reading to the end before waitpid also keeps a child with much output from blocking on a
  // full pipe.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
    end.err.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    end.exited = true;
    end.code = WEXITSTATUS(status);
  }
  return end;
}

std::string panic_log(const UserDirsSandbox& sandbox) {
  return read_whole_file(sandbox.app_data() / "pellox_panic.log").value_or("<missing>");
}

// Not anchored by itself: callers pass match_continuous, so that the heading has to stand at the
// very start.
const std::regex kHeading("Pellox panic @ SystemTime \\{ intervals: [0-9]+ \\}\n");

// No message and an empty message differ: without one the text ends after the column number, while
// an empty one still brings the colon and the line break.
TEST(PanicLogText, FormsTheTimeRecordAndTheLocationWithAndWithoutMessage) {
  struct Case {
    PanicReport report;
    std::string expected;
  };
  const Case cases[] = {
      {{"src/app/main.cpp", 12, 5, "poisoned lock"},
       "Pellox panic @ SystemTime { intervals: 133485408000000000 }\n"
       "panicked at src/app/main.cpp:12:5:\npoisoned lock"},
      {{"a.cpp", 1, 2, std::nullopt},
       "Pellox panic @ SystemTime { intervals: 133485408000000000 }\npanicked at a.cpp:1:2"},
      {{"b.cpp", 7, 9, "line one\nline two"},
       "Pellox panic @ SystemTime { intervals: 133485408000000000 }\n"
       "panicked at b.cpp:7:9:\nline one\nline two"},
      {{"c.cpp", 3, 4, ""},
       "Pellox panic @ SystemTime { intervals: 133485408000000000 }\npanicked at c.cpp:3:4:\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(panic_log_text(133485408000000000ULL, c.report), c.expected);
  }
}

// The unit is 100 ns. The 123456789 ns added to 2024 are 1234567 whole intervals, the remaining 89
// ns being cut off, and one second before 1970 is 10,000,000 intervals less than the epoch's
// value.
TEST(PanicLogText, CountsHundredNanosecondIntervalsSince1601) {
  const system_clock::time_point unix_epoch{};
  const system_clock::time_point new_year_2024 = unix_epoch + seconds(1704067200);
  EXPECT_EQ(file_time_intervals(unix_epoch), 116444736000000000ULL);
  EXPECT_EQ(file_time_intervals(new_year_2024), 133485408000000000ULL);
  EXPECT_EQ(file_time_intervals(new_year_2024 + nanoseconds(123456789)), 133485408001234567ULL);
  EXPECT_EQ(file_time_intervals(unix_epoch - seconds(1)), 116444735990000000ULL);
}

TEST(Panic, WritesTheLogAndStandardErrorThenExitsWith101) {
  UserDirsSandbox sandbox;
  const ChildEnd end = run_child([] { panic("impossible state"); });
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.code, 101);
  const std::string log = panic_log(sandbox);
  // Standard error carries the log's text and one more line break, nothing else.
  EXPECT_EQ(end.err, log + "\n");
  std::smatch heading;
  ASSERT_TRUE(std::regex_search(log, heading, kHeading, std::regex_constants::match_continuous))
      << log;
  // The location has to be that of the call in this test, not a line inside panic() itself.
  const std::string rest = log.substr(static_cast<std::size_t>(heading.length()));
  EXPECT_TRUE(std::regex_match(rest, std::regex("panicked at .*panic_test\\.cpp:[0-9]+:[0-9]+:\n"
                                                "impossible state")))
      << rest;
}

// The first message is the longer one, so a log merely overwritten from its start would still show
// the tail of it.
TEST(Panic, ALaterPanicReplacesTheWholeLog) {
  UserDirsSandbox sandbox;
  ASSERT_EQ(
      run_child([] { panic("a first, rather long message that a later one must not leave"); }).code,
      101);
  ASSERT_EQ(run_child([] { panic("second"); }).code, 101);
  const std::string log = panic_log(sandbox);
  EXPECT_TRUE(log.ends_with(":\nsecond")) << log;
  EXPECT_EQ(log.find("first"), std::string::npos);
}

TEST(Panic, OnAnotherThreadEndsTheProcessWith101) {
  UserDirsSandbox sandbox;
  const ChildEnd end = run_child([] {
    // If the panic ended just the worker, join would return and the child would exit with 3.
    std::thread([] { panic("from a worker"); }).join();
    ::_exit(3);
  });
  EXPECT_EQ(end.code, 101);
  EXPECT_TRUE(panic_log(sandbox).ends_with(":\nfrom a worker"));
}

TEST(Panic, AnUncaughtExceptionTakesThePanicPath) {
  UserDirsSandbox sandbox;
  const ChildEnd end = run_child([] {
    // Installed in the child, so the test process keeps its own handling. An exception that leaves
    // a thread's function calls std::terminate, and the hook has to turn that into a panic.
    install_panic_hook();
    std::thread([] { throw std::runtime_error("escaped the worker"); }).join();
  });
  EXPECT_EQ(end.code, 101);
  const std::string log = panic_log(sandbox);
  EXPECT_TRUE(std::regex_search(log, kHeading, std::regex_constants::match_continuous)) << log;
  EXPECT_TRUE(log.ends_with(":\nuncaught exception: escaped the worker")) << log;
  EXPECT_EQ(end.err, log + "\n");
}

TEST(Panic, StillReportsOnStandardErrorWhenTheFolderCannotBeMade) {
  UserDirsSandbox sandbox;
  const auto blocker = sandbox.root() / "not-a-folder";
  ASSERT_TRUE(replace_whole_file(blocker, "x"));
  // A regular file where the folder should be makes creating anything below it fail, even for
  // root, whom permission bits would not stop.
  sandbox.set("APPDATA", blocker.native());
  const ChildEnd end = run_child([] { panic("no folder"); });
  EXPECT_EQ(end.code, 101);
  EXPECT_TRUE(std::regex_search(end.err, kHeading, std::regex_constants::match_continuous));
  EXPECT_TRUE(end.err.ends_with(":\nno folder\n")) << end.err;
}

// The co_return is not reached but makes this a coroutine, so the exception is thrown when the
// task runs and not at the call. The message is taken by value because the coroutine's frame has
// to own it.
asio::awaitable<void> throwing_task(std::string message) {
  throw std::runtime_error(message);
  co_return;
}

// A task that an exception ends leaves its report where a panic of that task
// would, and only the task ends: the child process runs on to exit 0.
TEST(TaskFault, IsWrittenToThePanicLogAsThatTasksPanicAndTheProcessGoesOn) {
  struct Case {
    std::string name;
    std::function<void(std::shared_ptr<Logger>)> run;
    // Part of a regular expression, hence the escaped dots in the cases.
    std::string file;  // the file that caught it
    std::string message;
  };
  const std::vector<Case> cases = {
      {"link task",
       [](std::shared_ptr<Logger> log) {
         asio::io_context io;
         bool cleaned = false;
         // The cleanup must run although the task threw; otherwise the child exits with 3.
         spawn_link_task(io.get_executor(), throwing_task("boom in a link"),
                         LinkTaskEnd{std::move(log), [&] { cleaned = true; }});
         io.run();
         if (!cleaned) std::_Exit(3);
       },
       "link_task\\.cpp", "[Pellox] link task failed: boom in a link"},
      {"discovery task",
       [](std::shared_ptr<Logger> log) {
         asio::io_context io;
         asio::co_spawn(io, throwing_task("boom in discovery"),
                        DiscoveryTaskEnd{"listener", std::move(log)});
         io.run();
       },
       "task_fault\\.cpp", "[Pellox Discovery] listener failed: boom in discovery"},
      {"runtime handler",
       [](std::shared_ptr<Logger> log) {
         // With a single thread, the second handler can run only if that thread outlived the first
         // one's exception. The wait is bounded, so a dead runtime gives exit code 3 instead of a
         // hang.
         Runtime runtime(1, std::move(log));
         asio::post(runtime.executor(), [] { throw std::runtime_error("boom in a handler"); });
         std::promise<void> after;
         asio::post(runtime.executor(), [&] { after.set_value(); });
         if (after.get_future().wait_for(seconds(60)) != std::future_status::ready) std::_Exit(3);
       },
       "engine\\.cpp", "[Pellox] runtime task failed: boom in a handler"},
      {"command task",
       [](std::shared_ptr<Logger> log) {
         asio::io_context io;
         const CommandTable table = {CommandSpec{
             "task_throw", {}, false, TaskBody([](CommandInput) -> asio::awaitable<CommandResult> {
               throw std::runtime_error("boom in a command");
               co_return CommandResult{};
             })}};
         std::string answer;
         (void)dispatch_page_call(
             table, io.get_executor(), log,
             PageCall{1, "task_throw", nlohmann::ordered_json::object()}, nullptr,
             [&](std::uint64_t, ReplyStatus, std::string json) { answer = json; });
         io.run();
         // The failure must also be answered to the page, besides being logged.
         if (answer.find("boom in a command") == std::string::npos) std::_Exit(3);
       },
       "command_bridge\\.cpp", "[Pellox] Command task_throw failed: boom in a command"},
  };
  for (const Case& c : cases) {
    UserDirsSandbox sandbox;
    const ChildEnd end = run_child([&] { c.run(std::make_shared<PanicRecordingConsole>()); });
    ASSERT_TRUE(end.exited) << c.name;
    // A 3 here means that the case's own follow-up check failed.
    EXPECT_EQ(end.code, 0) << c.name;
    const std::string log = panic_log(sandbox);
    EXPECT_EQ(end.err, log + "\n") << c.name;
    std::smatch heading;
    ASSERT_TRUE(std::regex_search(log, heading, kHeading, std::regex_constants::match_continuous))
        << c.name << ": " << log;
    const std::string rest = log.substr(static_cast<std::size_t>(heading.length()));
    // In this regex syntax a dot does not match a line break, so the report must be the location
    // line and a single message line.
    EXPECT_TRUE(
        std::regex_match(rest, std::regex("panicked at .*" + c.file + ":[0-9]+:[0-9]+:\n.*")))
        << c.name << ": " << rest;
    EXPECT_TRUE(rest.ends_with(":\n" + c.message)) << c.name << ": " << rest;
  }
}

}  // namespace
}  // namespace pellox
