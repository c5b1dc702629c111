// The 33 page commands: each one's name, its arguments in the order they are
// decoded, whether its body takes the application handle, and its body, run
// either inline (on the shell's main thread, inside the call) or as a task of
// the runtime. The command bridge looks commands up here; the table is built
// once and never changes.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/command_args.h"
#include "app/hosting_commands.h"
#include "app/monitor_commands.h"
#include "app/viewer_commands.h"
#include "engine/core/app_handle.h"
#include "engine/transport/viewer_session.h"

namespace pellox {

// A body's answer: the JSON value of its result (null for nothing), or its
// error text.
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

// What a body gets: the decoded arguments in table order and the shell's
// application handle.
struct CommandInput {
  std::vector<ArgValue> args;
  std::shared_ptr<AppHandle> app;
};

using InlineBody = std::function<CommandResult(CommandInput&)>;
using TaskBody = std::function<asio::awaitable<CommandResult>(CommandInput)>;

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  bool takes_handle = false;
  std::variant<InlineBody, TaskBody> body;
};

using CommandTable = std::vector<CommandSpec>;

// What the bodies build on; the desktop's by default. Tests put fakes here.
struct CommandParts {
  HostingParts hosting;
  std::function<MonitorCommandParts()> monitors = desktop_monitor_parts;
  // None: the engine's viewer link set-up and the standard waits.
  std::function<ViewerSessionOptions()> viewer;
};

class Engine;

// The table over `engine`, whose parts() the bodies build on; the bodies hold
// a reference to it, so the table must not outlive it.
CommandTable command_table(Engine& engine);

// The command called exactly `name` (letter case included); none otherwise.
const CommandSpec* find_command(const CommandTable& table, std::string_view name);

}  // namespace pellox
