// The program's side of the page-command bridge. The shell calls
// invoke_handler on its main thread for every page call that is not one of
// its own operations, one call at a time in the order they arrive.
//
// Inline commands run inside the call and are answered before it returns, so
// their answers leave in call order. Task commands are started on the runtime
// and answered from a runtime thread whenever they end, in any order; the
// shell carries those answers back to its main thread. Each handled call is
// answered exactly once. No exception leaves the bridge: a body that throws
// is answered with an error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <asio/any_io_executor.hpp>

#include "app/command_args.h"
#include "app/command_table.h"
#include "engine/core/app_handle.h"
#include "engine/core/logger.h"

namespace pellox {

class Engine;

// One call from the page, as the shell received it.
struct PageCall {
  std::uint64_t id = 0;  // the shell's, handed back with the answer
  std::string command;
  CallArguments arguments;
};

enum class ReplyStatus : std::uint8_t { Ok, Error };

// Answers call `id`: with Ok, `json` is the command's JSON value; with Error,
// it is the error text as a JSON string. Compact JSON text either way. Called
// on the shell's main thread for inline commands and on a runtime thread for
// task commands.
using CommandReply = std::function<void(std::uint64_t id, ReplyStatus status, std::string json)>;

// "Command {command} not found": the shell's answer to a call that
// invoke_handler did not handle.
std::string command_not_found(std::string_view command);

// True when `call` names one of the page commands, after it was answered
// (inline) or its task was started (task). False for any other name, without
// answering; the shell then fails the call with command_not_found. `app` is
// the shell's handle, never null. The commands run on `engine` (its table,
// its runtime for task commands, its logger); after engine.stop() every page
// command is answered with an error.
bool invoke_handler(Engine& engine, PageCall call, std::shared_ptr<AppHandle> app,
                    const CommandReply& reply);

// invoke_handler over another table and executor, for tests.
bool dispatch_page_call(const CommandTable& table, const asio::any_io_executor& runtime,
                        const std::shared_ptr<Logger>& log, PageCall call,
                        std::shared_ptr<AppHandle> app, const CommandReply& reply);

}  // namespace pellox
