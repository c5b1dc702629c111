/*
 * Takes a page call from the shell, finds its command and sees that it gets its answer. An inline
 * command is decoded, run and answered on the calling thread; a task command becomes a coroutine
 * on the runtime that does the same steps there. Both turn refused arguments and thrown exceptions
 * into an error result, and both reply through send_answer.
 */
#include "app/command_bridge.h"

#include <asio.hpp>

#include <exception>
#include <utility>
#include <vector>

#include "app/engine.h"
#include "engine/transport/page_payloads.h"

namespace pellox {
namespace {

using Json = nlohmann::ordered_json;

std::string fault_text(std::exception_ptr fault) {
  try {
    // An exception_ptr cannot be inspected directly, so it is thrown again to reach what(). The
    // text is copied into the returned string before the exception is released.
    std::rethrow_exception(std::move(fault));
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
  }
  return "unknown exception";
}

std::string failure_text(std::string_view command, std::exception_ptr fault) {
  return "Command " + std::string(command) + " failed: " + fault_text(std::move(fault));
}

// The shell's reply must not take the bridge down with it: whatever it
// throws ends here, on the thread that answered.
void send_answer(Logger& log, const CommandReply& reply, std::uint64_t id, std::string_view command,
                 const CommandResult& result) {
  try {
    if (result) {
      reply(id, ReplyStatus::Ok, json_text(*result));
    } else {
      // Wrapping the text in Json quotes and escapes it, so the shell gets valid JSON for errors
      // too.
      reply(id, ReplyStatus::Error, json_text(Json(result.error())));
    }
  } catch (...) {
    log.error("[Pellox] the answer to " + std::string(command) +
              " failed: " + fault_text(std::current_exception()));
  }
}

CommandResult run_inline(const CommandSpec& spec, const PageCall& call,
                         std::shared_ptr<AppHandle> app) {
  try {
    auto args = decode_args(call.command, call.arguments, spec.args);
    if (!args) return std::unexpected(std::move(args.error()));
    CommandInput input{std::move(*args), std::move(app)};
    // Relies on dispatch_page_call having checked that the body is an InlineBody; otherwise
    // std::get would throw.
    return std::get<InlineBody>(spec.body)(input);
  } catch (...) {
    return std::unexpected(failure_text(call.command, std::current_exception()));
  }
}

// Owns copies of everything it uses, since it outlives the call.
asio::awaitable<void> run_task(std::shared_ptr<Logger> log, TaskBody body,
                               std::vector<ArgSpec> specs, PageCall call,
                               std::shared_ptr<AppHandle> app, CommandReply reply) {
  CommandResult result;
  try {
    auto args = decode_args(call.command, call.arguments, specs);
    if (args) {
      // Named, not a temporary inside the co_await: g++ 12 destroys such
      // temporaries twice.
      CommandInput input{std::move(*args), std::move(app)};
      // A lambda's captures live in the closure, not in its coroutine's frame, so `body` has to
      // stay alive in this frame until the co_await ends.
      asio::awaitable<CommandResult> running = body(std::move(input));
      result = co_await std::move(running);
    } else {
      result = std::unexpected(std::move(args.error()));
    }
  } catch (...) {
    result = std::unexpected(failure_text(call.command, std::current_exception()));
    // Only exceptions are logged as a failed task; an error that the body returns, or a refused
    // argument, just goes to the page.
    log->task_failed("[Pellox] " + result.error());
  }
  // Sent after the try block, so trouble while replying cannot be mistaken for a failing body and
  // lead to a second answer.
  send_answer(*log, reply, call.id, call.command, result);
}

}  // namespace

std::string command_not_found(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

bool dispatch_page_call(const CommandTable& table, const asio::any_io_executor& runtime,
                        const std::shared_ptr<Logger>& log, PageCall call,
                        std::shared_ptr<AppHandle> app, const CommandReply& reply) {
  const CommandSpec* spec = find_command(table, call.command);
  if (spec == nullptr) return false;
  if (std::holds_alternative<InlineBody>(spec->body)) {
    send_answer(*log, reply, call.id, call.command, run_inline(*spec, call, std::move(app)));
    return true;
  }
  // Copied before `call` is moved into the coroutine, because the catch block below still needs
  // both.
  const std::uint64_t id = call.id;
  const std::string command = call.command;
  try {
    // run_task handles its own exceptions and sends the answer itself, so nothing has to wait for
    // its completion.
    asio::co_spawn(runtime,
                   run_task(log, std::get<TaskBody>(spec->body), spec->args, std::move(call),
                            std::move(app), reply),
                   asio::detached);
  } catch (...) {
    send_answer(*log, reply, id, command,
                std::unexpected(failure_text(command, std::current_exception())));
  }
  return true;
}

bool invoke_handler(Engine& engine, PageCall call, std::shared_ptr<AppHandle> app,
                    const CommandReply& reply) {
  if (engine.stopped()) {
    // An unknown name is still left unhandled after the stop, so the page reads "not found" for it
    // and not "the engine has stopped".
    if (find_command(engine.commands(), call.command) == nullptr) return false;
    send_answer(engine.log(), reply, call.id, call.command,
                std::unexpected(
                    std::string("Command " + call.command + " failed: the engine has stopped")));
    return true;
  }
  return dispatch_page_call(engine.commands(), engine.executor(), engine.logger(), std::move(call),
                            std::move(app), reply);
}

}  // namespace pellox
