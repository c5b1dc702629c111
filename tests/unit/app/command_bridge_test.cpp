// The command bridge's dispatch: the command table as the page knows it,
// unknown names, argument refusals before any body runs, inline answers in
// call order, task answers from the runtime and bodies that throw.
#include "app/command_bridge.h"

#include <asio.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/engine.h"
#include "command_replies.h"
#include "fakes/recording_app_handle.h"
#include "support/test_engine.h"

namespace pellox {
namespace {

using testing::page_call;
using testing::ReplyRecorder;
using Json = nlohmann::ordered_json;

// One row of the expected table. `args` is compared as a whole vector, so argument order counts as
// well as names and kinds. The two flags are independent: `send_file` takes a handle yet runs
// inline, while `set_discoverable` runs as a task without one.
struct ExpectedCommand {
  std::string_view name;
  std::vector<ArgSpec> args;
  bool handle;
  bool task;
};

constexpr ArgKind T = ArgKind::Text, OT = ArgKind::OptionalText, B = ArgKind::Truth,
                  U8 = ArgKind::Count8, U32 = ArgKind::Count32, U64 = ArgKind::Count64,
                  EV = ArgKind::Input;

// Built once, on the first call, and returned by reference. Row order carries no meaning because
// the test looks rows up by name, but the names must stay distinct: the size check relies on it.
const std::vector<ExpectedCommand>& page_commands() {
  static const std::vector<ExpectedCommand> commands = {
      {"get_settings", {}, false, false},
      {"save_settings", {{"settings", T}}, false, false},
      {"get_unattended_password", {}, false, false},
      {"set_unattended_password", {{"password", T}}, false, false},
      {"get_ask_consent", {}, false, false},
      {"set_ask_consent", {{"value", B}}, false, false},
      {"get_pellox_id", {}, false, false},
      {"get_crash_report", {}, false, false},
      {"save_diagnostics_log", {{"content", T}}, false, false},
      {"protect_text", {{"text", T}}, false, false},
      {"unprotect_text", {{"text", T}}, false, false},
      {"get_autostart", {}, false, false},
      {"set_autostart", {{"enabled", B}}, false, false},
      {"get_hostname", {}, false, false},
      {"get_host_endpoint", {}, false, false},
      {"wake_on_lan", {{"mac", T}}, false, false},
      {"get_monitors", {}, false, false},
      {"capture_monitor_preview",
       {{"monitorId", U32}, {"maxWidth", U32}, {"quality", U8}},
       false,
       false},
      {"start_streaming_session",
       {{"monitorId", U32}, {"targetFps", U32}, {"relayAddr", T}, {"token", OT}},
       true,
       true},
      {"start_streaming_session_relay",
       {{"monitorId", U32}, {"targetFps", U32}, {"relayAddr", T}, {"token", OT}},
       true,
       true},
      {"stop_streaming_session", {}, false, false},
      {"connect_as_viewer", {{"address", T}, {"password", T}}, true, true},
      {"connect_via_relay",
       {{"relayAddr", T}, {"hostId", T}, {"password", T}, {"token", OT}},
       true,
       true},
      {"stop_viewer", {}, false, false},
      {"send_input_event", {{"event", EV}}, false, false},
      {"set_quality_preset", {{"maxDim", U32}}, false, false},
      {"set_remote_stream_params",
       {{"active", B}, {"maxDim", U32}, {"quality", U32}},
       false,
       false},
      {"send_file", {{"path", T}}, true, false},
      {"cancel_file", {{"id", U64}}, true, false},
      {"set_discoverable", {{"visible", B}, {"name", T}}, false, true},
      {"get_discovered_devices", {}, false, true},
      {"respond_to_connection", {{"requestId", U64}, {"allow", B}}, false, false},
      {"set_directory_base_url", {{"url", T}}, false, false},
  };
  return commands;
}

TEST(CommandTable, HoldsTheThirtyThreePageCommandsWithTheirArgumentsAndWayOfRunning) {
  Engine engine(test::test_engine_options());
  const CommandTable& table = engine.commands();
  // Equal sizes close the gap that the loop leaves. The loop proves that all 33 distinct expected
  // names are in the table, and with 33 entries there is no room for an extra one, so a newly
  // added command fails here until it gets a row above.
  ASSERT_EQ(table.size(), 33u);
  ASSERT_EQ(page_commands().size(), 33u);
  for (const ExpectedCommand& expected : page_commands()) {
    const CommandSpec* spec = find_command(table, expected.name);
    ASSERT_NE(spec, nullptr) << expected.name;
    EXPECT_EQ(spec->args, expected.args) << expected.name;
    EXPECT_EQ(spec->takes_handle, expected.handle) << expected.name;
    EXPECT_EQ(std::holds_alternative<TaskBody>(spec->body), expected.task) << expected.name;
  }
}

// A table of two commands that count their runs, for the dispatch rules.
struct CountingTable {
  // Each body captures `this` to count its runs, so the object must stay where it was built and
  // outlive every call made through its table. The atomic member already rules out copying and
  // moving it.
  CountingTable() {
    table.push_back(CommandSpec{"echo",
                                {{"text", ArgKind::Text}, {"n", ArgKind::Count8}},
                                false,
                                InlineBody([this](CommandInput& in) -> CommandResult {
                                  ++runs;
                                  // Arguments are read by their position in the spec, not by the
                                  // order in which the page sent them. `to_string` widens the
                                  // 8-bit count to int, so it prints as digits: text "c" with n
                                  // 255 gives "c/255".
                                  return Json(std::get<std::string>(in.args[0]) + "/" +
                                              std::to_string(std::get<std::uint8_t>(in.args[1])));
                                })});
    table.push_back(CommandSpec{"fail", {}, false, InlineBody([this](CommandInput&) {
                                  ++runs;
                                  return CommandResult(std::unexpected("body said no"));
                                })});
    table.push_back(
        CommandSpec{"throw", {}, false, InlineBody([this](CommandInput&) -> CommandResult {
                      ++runs;
                      throw std::runtime_error("boom");
                    })});
    // The input is taken by value so that the coroutine frame owns it while the task runs; a
    // reference could dangle once the caller has returned. The captured `this` sits in the lambda
    // object instead, which must therefore outlive the task. The second array element tells
    // whether a handle arrived.
    table.push_back(
        CommandSpec{"task_echo",
                    {{"value", ArgKind::Count64}},
                    true,
                    TaskBody([this](CommandInput in) -> asio::awaitable<CommandResult> {
                      ++runs;
                      const bool has_app = in.app != nullptr;
                      co_return Json::array({std::get<std::uint64_t>(in.args[0]), has_app});
                    })});
    table.push_back(CommandSpec{
        "task_throw", {}, false, TaskBody([this](CommandInput) -> asio::awaitable<CommandResult> {
          ++runs;
          // The `co_return` after the throw is what makes this lambda a coroutine. Without it the
          // exception would leave the plain call that creates the awaitable, not the awaited task,
          // and the test would cover a different path.
          throw std::logic_error("task boom");
          co_return Json(nullptr);
        })});
  }
  CommandTable table;
  // Atomic because task bodies add to it on a runtime thread while the test thread reads it.
  std::atomic<int> runs{0};
};

// Lookup is exact: other capitals, camel case, a trailing space and the empty name all miss. A
// miss returns false and sends no reply, which leaves the answer to the caller. `invoke_handler`
// behaves the same when given just the engine.
TEST(CommandBridge, LeavesNamesOutsideTheTableUnansweredForTheShell) {
  Engine engine(test::test_engine_options());
  const CommandTable& table = engine.commands();
  ReplyRecorder recorder;
  auto app = std::make_shared<RecordingAppHandle>();
  for (const std::string name : {"Get_Settings", "getSettings", "get_settings ", "nothing", ""}) {
    EXPECT_FALSE(dispatch_page_call(table, engine.executor(), engine.logger(),
                                    page_call(1, name, "{}"), app, recorder.reply()))
        << name;
  }
  EXPECT_TRUE(recorder.replies().empty());
  EXPECT_FALSE(invoke_handler(engine, page_call(2, "getSettings", "{}"), app, recorder.reply()));
  EXPECT_EQ(command_not_found("getSettings"), "Command getSettings not found");
}

TEST(CommandBridge, AnswersInlineCommandsInCallOrderBeforeReturning) {
  Engine engine(test::test_engine_options());
  CountingTable counting;
  ReplyRecorder recorder;
  auto app = std::make_shared<RecordingAppHandle>();
  // Call 10 carries an unknown key, `extra`, which is ignored; 12 sends 300 where 255 is the
  // largest count; 13 leaves out `text` although `n` is valid; 14 sits exactly on the limit.
  // Bodies run for 10, 11 and 14, hence the three runs at the end.
  const std::vector<PageCall> calls = {
      page_call(10, "echo", R"({"text":"a","n":1,"extra":[]})"),
      page_call(11, "fail", "{}"),
      page_call(12, "echo", R"({"n":300,"text":"b"})"),
      page_call(13, "echo", R"({"n":2})"),
      page_call(14, "echo", R"({"text":"c","n":255})"),
  };
  for (const PageCall& call : calls) {
    // Counting before and after the call, with no wait between, shows that the answer had arrived
    // by the time dispatch returned. The recorder appends, so its list also keeps the call order.
    const std::size_t before = recorder.replies().size();
    ASSERT_TRUE(dispatch_page_call(counting.table, engine.executor(), engine.logger(), call, app,
                                   recorder.reply()));
    EXPECT_EQ(recorder.replies().size(), before + 1) << call.command;
  }
  const auto replies = recorder.replies();
  ASSERT_EQ(replies.size(), 5u);
  struct Expected {
    std::uint64_t id;
    ReplyStatus status;
    std::string json;
  };
  const std::vector<Expected> expected = {
      {10, ReplyStatus::Ok, R"("a/1")"},
      {11, ReplyStatus::Error, R"("body said no")"},
      {12, ReplyStatus::Error,
       R"("invalid args `n` for command `echo`: invalid value: integer `300`, expected u8")"},
      {13, ReplyStatus::Error,
       R"("invalid args `text` for command `echo`: command echo missing required key text")"},
      {14, ReplyStatus::Ok, R"("c/255")"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(replies[i].id, expected[i].id);
    EXPECT_EQ(replies[i].status, expected[i].status) << replies[i].json;
    EXPECT_EQ(replies[i].json, expected[i].json);
    EXPECT_EQ(replies[i].thread, std::this_thread::get_id());
  }
  // Refused arguments never reach the body.
  EXPECT_EQ(counting.runs, 3);
}

TEST(CommandBridge, AnswersABodyThatThrowsWithAnErrorInsteadOfThrowing) {
  Engine engine(test::test_engine_options());
  CountingTable counting;
  // With the engine's executor the recorder can ask whether a reply is sent from a thread running
  // that io_context; without one `on_runtime` stays false.
  ReplyRecorder recorder(engine.executor());
  auto app = std::make_shared<RecordingAppHandle>();
  // True only says that the name was found. The failure travels in the reply, as an error that
  // names the command and ends with the exception's `what()`.
  EXPECT_TRUE(dispatch_page_call(counting.table, engine.executor(), engine.logger(),
                                 page_call(1, "throw", "{}"), app, recorder.reply()));
  EXPECT_TRUE(dispatch_page_call(counting.table, engine.executor(), engine.logger(),
                                 page_call(2, "task_throw", "{}"), app, recorder.reply()));
  const auto inline_reply = recorder.wait_for(1);
  ASSERT_TRUE(inline_reply);
  EXPECT_EQ(inline_reply->status, ReplyStatus::Error);
  EXPECT_EQ(inline_reply->json, R"("Command throw failed: boom")");
  const auto task_reply = recorder.wait_for(2);
  ASSERT_TRUE(task_reply);
  EXPECT_EQ(task_reply->status, ReplyStatus::Error);
  EXPECT_EQ(task_reply->json, R"("Command task_throw failed: task boom")");
  EXPECT_TRUE(task_reply->on_runtime);
}

TEST(CommandBridge, SurvivesAReplyThatThrows) {
  Engine engine(test::test_engine_options());
  CountingTable counting;
  auto app = std::make_shared<RecordingAppHandle>();
  std::atomic<int> answered{0};
  // Plays a page that can no longer take the answer. The exception must not escape dispatch, and a
  // count of one shows that no second, error reply follows the one that threw. The count can be
  // read right away because `echo` answers inline.
  const CommandReply throwing = [&](std::uint64_t, ReplyStatus, std::string) {
    ++answered;
    throw std::runtime_error("window gone");
  };
  EXPECT_TRUE(dispatch_page_call(counting.table, engine.executor(), engine.logger(),
                                 page_call(1, "echo", R"({"text":"a","n":1})"), app, throwing));
  EXPECT_EQ(answered, 1);
}

TEST(CommandBridge, AnswersTaskCommandsFromTheRuntimeAfterReturning) {
  Engine engine(test::test_engine_options());
  CountingTable counting;
  ReplyRecorder recorder(engine.executor());
  auto app = std::make_shared<RecordingAppHandle>();
  // The value is 2^64 - 1, the largest a 64-bit count can hold. It must come back digit for digit,
  // which a detour through a double would spoil by rounding it up to 18446744073709551616. The
  // `true` beside it shows that the handle reached the body.
  EXPECT_TRUE(dispatch_page_call(counting.table, engine.executor(), engine.logger(),
                                 page_call(7, "task_echo", R"({"value":18446744073709551615})"),
                                 app, recorder.reply()));
  // Argument refusals of a task are answered by the task too.
  EXPECT_TRUE(dispatch_page_call(counting.table, engine.executor(), engine.logger(),
                                 page_call(8, "task_echo", R"({"value":1.5})"), app,
                                 recorder.reply()));
  const auto ok = recorder.wait_for(7);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, ReplyStatus::Ok);
  EXPECT_EQ(ok->json, "[18446744073709551615,true]");
  EXPECT_TRUE(ok->on_runtime);
  EXPECT_NE(ok->thread, std::this_thread::get_id());
  const auto refused = recorder.wait_for(8);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, ReplyStatus::Error);
  EXPECT_EQ(
      refused->json,
      R"("invalid args `value` for command `task_echo`: invalid type: floating point `1.5`, expected u64")");
  EXPECT_TRUE(refused->on_runtime);
  EXPECT_EQ(counting.runs, 1);
}

TEST(CommandBridge, RefusesThePagesBadArgumentsBeforeAnyBodyRuns) {
  Engine engine(test::test_engine_options());
  struct Case {
    std::string command;
    std::string args;
    std::string error;
  };
  // Arguments are checked in table order and the first bad one is reported: with `monitorId` and
  // `quality` both absent, the error names `monitorId`. Nothing is converted: 1 is no boolean,
  // "1080" no number and null no string. Ranges count too, with 256 one above the 8-bit limit.
  // Being optional does not excuse a wrong type, so a `token` of 5 is refused.
  const std::vector<Case> cases = {
      {"capture_monitor_preview", R"({"maxWidth":10,"quality":50})",
       "invalid args `monitorId` for command `capture_monitor_preview`: command "
       "capture_monitor_preview missing required key monitorId"},
      {"capture_monitor_preview", R"({"maxWidth":10})",
       "invalid args `monitorId` for command `capture_monitor_preview`: command "
       "capture_monitor_preview missing required key monitorId"},
      {"capture_monitor_preview", R"({"monitor_id":1,"maxWidth":10,"quality":50})",
       "invalid args `monitorId` for command `capture_monitor_preview`: command "
       "capture_monitor_preview missing required key monitorId"},
      {"capture_monitor_preview", R"({"monitorId":1,"maxWidth":10,"quality":256})",
       "invalid args `quality` for command `capture_monitor_preview`: invalid value: integer "
       "`256`, expected u8"},
      {"respond_to_connection", R"({"requestId":1.5,"allow":true})",
       "invalid args `requestId` for command `respond_to_connection`: invalid type: floating "
       "point `1.5`, expected u64"},
      {"respond_to_connection", R"({"requestId":1,"allow":1})",
       "invalid args `allow` for command `respond_to_connection`: invalid type: integer `1`, "
       "expected a boolean"},
      {"cancel_file", R"({"id":-4})",
       "invalid args `id` for command `cancel_file`: invalid value: integer `-4`, expected u64"},
      {"set_quality_preset", R"({"maxDim":"1080"})",
       "invalid args `maxDim` for command `set_quality_preset`: invalid type: string \"1080\", "
       "expected u32"},
      {"send_input_event", R"({"event":{"Key":{"code":"KeyA"}}})",
       "invalid args `event` for command `send_input_event`: missing field `pressed`"},
      {"save_settings", R"({"settings":null})",
       "invalid args `settings` for command `save_settings`: invalid type: unit value, expected "
       "a string"},
      {"start_streaming_session", R"({"monitorId":1,"targetFps":30})",
       "invalid args `relayAddr` for command `start_streaming_session`: command "
       "start_streaming_session missing required key relayAddr"},
      {"connect_via_relay", R"({"relayAddr":"r","hostId":"h","password":"p","token":5})",
       "invalid args `token` for command `connect_via_relay`: invalid type: integer `5`, "
       "expected a string"},
  };
  const CommandTable& table = engine.commands();
  ReplyRecorder recorder;
  auto app = std::make_shared<RecordingAppHandle>();
  // Ids run from 101 to 112, one for each case. They must differ because `wait_for` searches all
  // replies kept so far and would match an earlier case's answer under a repeated id.
  std::uint64_t id = 100;
  for (const Case& c : cases) {
    ++id;
    ASSERT_TRUE(dispatch_page_call(table, engine.executor(), engine.logger(),
                                   page_call(id, c.command, c.args), app, recorder.reply()));
    // Inline commands have answered by now, but `start_streaming_session` and `connect_via_relay`
    // are tasks whose refusals may still be on their way.
    const auto reply = recorder.wait_for(id);
    ASSERT_TRUE(reply) << c.command;
    EXPECT_EQ(reply->status, ReplyStatus::Error) << c.command;
    // Dumping the plain text as JSON adds the outer quotes and escapes the inner ones, as around
    // 1080 in the `maxDim` case.
    EXPECT_EQ(reply->json, Json(c.error).dump()) << c.command << " " << c.args;
  }
  // No body ran: nothing was emitted.
  EXPECT_TRUE(app->events().empty());
}

TEST(CommandBridge, RefusesABytesPayloadOnTheFirstArgument) {
  Engine engine(test::test_engine_options());
  ReplyRecorder recorder;
  auto app = std::make_shared<RecordingAppHandle>();
  // Built by hand because `page_call` makes only JSON payloads. Raw bytes have no keys to look up,
  // so the command is refused on the first argument it needs, `mac`.
  PageCall call{5, "wake_on_lan", RawBytesPayload{{0xAA, 0xBB}}};
  ASSERT_TRUE(invoke_handler(engine, std::move(call), app, recorder.reply()));
  const auto reply = recorder.wait_for(5);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, ReplyStatus::Error);
  EXPECT_EQ(reply->json,
            R"("invalid args `mac` for command `wake_on_lan`: command wake_on_lan expected a )"
            R"(value for key mac but the IPC call used a bytes payload")");
}

}  // namespace
}  // namespace pellox
