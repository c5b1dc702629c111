/*
 * Builds the list of page commands, each with a name, the argument specs the bridge decodes
 * against, and a body. Inline bodies run inside the page's call, while task bodies are coroutines
 * on the runtime. The bridge finds a command by name, decodes its arguments in spec order and
 * passes them on; the body takes them out by index and turns the outcome into JSON or an error
 * text. The specs, indices and types of a command must therefore change together. Many bodies hold
 * a reference to the engine, so it must outlive the table.
 */
#include "app/command_table.h"

#include <asio.hpp>

#include <algorithm>
#include <filesystem>
#include <utility>

#include <sodium.h>

#include "app/ask_consent.h"
#include "app/autostart_commands.h"
#include "app/crash_report.h"
#include "app/diagnostics_log.h"
#include "app/discovery_commands.h"
#include "app/engine.h"
#include "app/host_info_commands.h"
#include "app/pellox_id.h"
#include "app/protected_text.h"
#include "app/settings_commands.h"
#include "app/transfer_commands.h"
#include "app/unattended_password.h"
#include "app/viewer_commands.h"
#include "app/wake_on_lan.h"
#include "engine/transport/consent.h"
#include "engine/transport/directory_check.h"
#include "engine/transport/page_payloads.h"

namespace pellox {
namespace {

using Json = nlohmann::ordered_json;

// These shorthands let a command's argument list read as kind and key. The place in that list is
// the index the body later gives to take.
constexpr ArgSpec text(std::string_view key) { return {key, ArgKind::Text}; }
constexpr ArgSpec optional_text(std::string_view key) { return {key, ArgKind::OptionalText}; }
constexpr ArgSpec truth(std::string_view key) { return {key, ArgKind::Truth}; }
constexpr ArgSpec count8(std::string_view key) { return {key, ArgKind::Count8}; }
constexpr ArgSpec count32(std::string_view key) { return {key, ArgKind::Count32}; }
constexpr ArgSpec count64(std::string_view key) { return {key, ArgKind::Count64}; }
constexpr ArgSpec input_event(std::string_view key) { return {key, ArgKind::Input}; }

// The decoded argument at `index`; the table's kinds guarantee its type.
template <typename T>
T take(CommandInput& input, std::size_t index) {
  // Moves the value out, so take each index only once. A wrong index makes at() throw and a wrong
  // type makes std::get throw; the bridge turns either into an error answer for the page.
  return std::move(std::get<T>(input.args.at(index)));
}

// The secrets the page hands over do not outlive the body in our copy.
void wipe(std::string& secret) { sodium_memzero(secret.data(), secret.size()); }

// Success with nothing to report is JSON null.
CommandResult done() { return Json(nullptr); }

// For operations that only succeed or fail: the page gets null or the error text.
CommandResult answer(std::expected<void, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return done();
}

// For operations that yield a text: it reaches the page as a JSON string.
CommandResult answer(std::expected<std::string, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return Json(std::move(*result));
}

// The bridge fills in the input's app handle whatever takes_handle says. The commands marked true
// below are the ones whose bodies use it, so keep the flag in step with the body.
CommandSpec inline_command(std::string_view name, std::vector<ArgSpec> args, InlineBody body,
                           bool takes_handle = false) {
  return CommandSpec{name, std::move(args), takes_handle, std::move(body)};
}

// The connects' session options: the parts' (for tests), else the engine's.
ViewerSessionOptions viewer_options(Engine& engine,
                                    const std::function<ViewerSessionOptions()>& viewer) {
  if (!viewer) return default_viewer_session_options(engine);
  ViewerSessionOptions options = viewer();
  // Overrides whatever logger the supplied options carry, so sessions log through the engine in
  // both cases.
  options.log = engine.logger();
  return options;
}

// Differs from inline_command in the body type, and that type is what dispatch_page_call looks at
// to choose between running at once and starting a coroutine.
CommandSpec task_command(std::string_view name, std::vector<ArgSpec> args, TaskBody body,
                         bool takes_handle = false) {
  return CommandSpec{name, std::move(args), takes_handle, std::move(body)};
}

void add_app_data_commands(CommandTable& table) {
  table.push_back(inline_command(
      "get_settings", {}, [](CommandInput&) -> CommandResult { return Json(get_settings()); }));
  table.push_back(inline_command("save_settings", {text("settings")}, [](CommandInput& in) {
    save_settings(take<std::string>(in, 0));
    return done();
  }));
  table.push_back(inline_command("get_unattended_password", {}, [](CommandInput&) {
    return CommandResult(Json(get_unattended_password()));
  }));
  table.push_back(
      inline_command("set_unattended_password", {text("password")}, [](CommandInput& in) {
        // Kept in a named string, not passed as a temporary, so it can be wiped once the setter
        // has used it. sodium_memzero is used there because the compiler may drop an ordinary
        // memset on memory about to be freed.
        std::string password = take<std::string>(in, 0);
        set_unattended_password(password);
        wipe(password);
        return done();
      }));
  table.push_back(inline_command(
      "get_ask_consent", {}, [](CommandInput&) { return CommandResult(Json(get_ask_consent())); }));
  table.push_back(inline_command("set_ask_consent", {truth("value")}, [](CommandInput& in) {
    set_ask_consent(take<bool>(in, 0));
    return done();
  }));
  table.push_back(inline_command(
      "get_pellox_id", {}, [](CommandInput&) { return CommandResult(Json(get_pellox_id())); }));
  table.push_back(inline_command("get_crash_report", {}, [](CommandInput&) {
    return CommandResult(Json(get_crash_report()));
  }));
  table.push_back(inline_command("save_diagnostics_log", {text("content")}, [](CommandInput& in) {
    return answer(save_diagnostics_log(take<std::string>(in, 0)));
  }));
  table.push_back(inline_command("protect_text", {text("text")}, [](CommandInput& in) {
    return answer(protect_text(take<std::string>(in, 0)));
  }));
  table.push_back(inline_command("unprotect_text", {text("text")}, [](CommandInput& in) {
    // Has no error branch, unlike protect_text: whatever comes back is converted to JSON as it is.
    return CommandResult(Json(unprotect_text(take<std::string>(in, 0))));
  }));
}

void add_system_commands(CommandTable& table, Engine& engine) {
  table.push_back(inline_command(
      "get_autostart", {}, [](CommandInput&) { return CommandResult(Json(get_autostart())); }));
  table.push_back(inline_command("set_autostart", {truth("enabled")}, [](CommandInput& in) {
    return answer(set_autostart(take<bool>(in, 0)));
  }));
  table.push_back(inline_command(
      "get_hostname", {}, [](CommandInput&) { return CommandResult(Json(get_hostname())); }));
  table.push_back(inline_command("get_host_endpoint", {}, [](CommandInput&) {
    return CommandResult(Json(get_host_endpoint()));
  }));
  table.push_back(inline_command("wake_on_lan", {text("mac")}, [&engine](CommandInput& in) {
    return answer(wake_on_lan(take<std::string>(in, 0), engine.log()));
  }));
}

void add_hosting_commands(CommandTable& table, Engine& engine) {
  const CommandParts& parts = engine.parts();
  // The provider is copied into the closure when the table is built but called on every request,
  // so each request works with what it returns at that moment.
  table.push_back(inline_command("get_monitors", {}, [monitors = parts.monitors](CommandInput&) {
    auto list = get_monitors(monitors());
    if (!list) return CommandResult(std::unexpected(std::move(list.error())));
    return CommandResult(monitor_list_to_json(*list));
  }));
  table.push_back(inline_command(
      "capture_monitor_preview", {count32("monitorId"), count32("maxWidth"), count8("quality")},
      [monitors = parts.monitors](CommandInput& in) {
        // C++ does not fix the order in which these arguments are evaluated. That is harmless,
        // since each take touches a different index.
        auto preview =
            capture_monitor_preview(take<std::uint32_t>(in, 0), take<std::uint32_t>(in, 1),
                                    take<std::uint8_t>(in, 2), monitors());
        if (!preview) return CommandResult(std::unexpected(std::move(preview.error())));
        return CommandResult(monitor_preview_to_json(*preview));
      }));
  // Shared by both start commands, whose bodies read the monitor id at 0, the frame rate at 1, the
  // relay address at 2 and the optional token at 3. Reordering this list means changing both.
  const std::vector<ArgSpec> start_args = {count32("monitorId"), count32("targetFps"),
                                           text("relayAddr"), optional_text("token")};
  table.push_back(task_command(
      "start_streaming_session", start_args,
      [&engine, hosting = parts.hosting](CommandInput in) -> asio::awaitable<CommandResult> {
        // The awaitable gets a name before it is awaited for the g++ 12 reason given in run_task:
        // temporaries inside a co_await are destroyed twice. Keep the two steps apart here and in
        // the commands below.
        auto start = start_streaming_session(
            engine, take<std::uint32_t>(in, 0), take<std::uint32_t>(in, 1),
            take<std::string>(in, 2), take<std::optional<std::string>>(in, 3), in.app, hosting);
        auto started = co_await std::move(start);
        co_return answer(std::move(started));
      },
      true));
  table.push_back(task_command(
      "start_streaming_session_relay", start_args,
      [&engine, hosting = parts.hosting](CommandInput in) -> asio::awaitable<CommandResult> {
        auto start = start_streaming_session_relay(
            engine, take<std::uint32_t>(in, 0), take<std::uint32_t>(in, 1),
            take<std::string>(in, 2), take<std::optional<std::string>>(in, 3), in.app, hosting);
        auto started = co_await std::move(start);
        co_return answer(std::move(started));
      },
      true));
  table.push_back(inline_command("stop_streaming_session", {}, [&engine](CommandInput&) {
    // Inline, so the stop call has returned before the bridge handles the next page call.
    stop_streaming_session(engine);
    return done();
  }));
}

void add_viewer_commands(CommandTable& table, Engine& engine) {
  const CommandParts& parts = engine.parts();
  table.push_back(task_command(
      "connect_as_viewer", {text("address"), text("password")},
      [&engine, viewer = parts.viewer](CommandInput in) -> asio::awaitable<CommandResult> {
        // The session options are made anew for every connect, from the test parts if they supply
        // a function and from the engine otherwise.
        auto connect = connect_as_viewer(engine, take<std::string>(in, 0), take<std::string>(in, 1),
                                         in.app, viewer_options(engine, viewer));
        // The page's null answer leaves only when this await ends. Nothing the connect returns is
        // passed on; only an exception becomes an error answer.
        co_await std::move(connect);
        co_return done();
      },
      true));
  table.push_back(task_command(
      "connect_via_relay",
      {text("relayAddr"), text("hostId"), text("password"), optional_text("token")},
      [&engine, viewer = parts.viewer](CommandInput in) -> asio::awaitable<CommandResult> {
        auto connect = connect_via_relay(
            engine, take<std::string>(in, 0), take<std::string>(in, 1), take<std::string>(in, 2),
            take<std::optional<std::string>>(in, 3), in.app, viewer_options(engine, viewer));
        co_await std::move(connect);
        co_return done();
      },
      true));
  table.push_back(inline_command("stop_viewer", {}, [&engine](CommandInput&) {
    stop_viewer(engine);
    return done();
  }));
  table.push_back(
      inline_command("send_input_event", {input_event("event")}, [&engine](CommandInput& in) {
        // The event arrives fully decoded, because decode_arg parses the Input kind itself;
        // malformed events are refused before this body runs.
        return answer(send_input_event(engine, take<InputEvent>(in, 0)));
      }));
  table.push_back(
      inline_command("set_quality_preset", {count32("maxDim")}, [&engine](CommandInput& in) {
        return answer(set_quality_preset(engine, take<std::uint32_t>(in, 0)));
      }));
  table.push_back(inline_command(
      "set_remote_stream_params", {truth("active"), count32("maxDim"), count32("quality")},
      [&engine](CommandInput& in) {
        return answer(set_remote_stream_params(
            engine, take<bool>(in, 0), take<std::uint32_t>(in, 1), take<std::uint32_t>(in, 2)));
      }));
  table.push_back(inline_command(
      "send_file", {text("path")},
      [&engine](CommandInput& in) {
        return answer(send_file(engine, std::filesystem::path(take<std::string>(in, 0)), in.app));
      },
      true));
  table.push_back(inline_command(
      "cancel_file", {count64("id")},
      [&engine](CommandInput& in) {
        // Dereferences the handle without a check, which rests on the bridge's rule that the
        // shell's handle is never null.
        cancel_file(engine, take<std::uint64_t>(in, 0), *in.app);
        return done();
      },
      true));
}

void add_network_commands(CommandTable& table, Engine& engine) {
  // The body awaits nothing. Being a task still matters, because it moves the work from the
  // shell's main thread to a runtime thread. The same holds for get_discovered_devices.
  table.push_back(task_command("set_discoverable", {truth("visible"), text("name")},
                               [&engine](CommandInput in) -> asio::awaitable<CommandResult> {
                                 set_discoverable(engine, take<bool>(in, 0),
                                                  take<std::string>(in, 1));
                                 co_return done();
                               }));
  table.push_back(task_command("get_discovered_devices", {},
                               [&engine](CommandInput) -> asio::awaitable<CommandResult> {
                                 co_return get_discovered_devices(engine);
                               }));
  table.push_back(inline_command(
      "respond_to_connection", {count64("requestId"), truth("allow")}, [&engine](CommandInput& in) {
        // The id is read as a full 64-bit count, so it is neither narrowed nor accepted when
        // negative.
        answer_connection_request(*engine.pending_consents, take<std::uint64_t>(in, 0),
                                  take<bool>(in, 1));
        return done();
      }));
  table.push_back(
      inline_command("set_directory_base_url", {text("url")}, [&engine](CommandInput& in) {
        engine.directory->store_directory_base_url(take<std::string>(in, 0));
        return done();
      }));
}

}  // namespace

CommandTable command_table(Engine& engine) {
  CommandTable table;
  // The groups below add 11, 5, 5, 8 and 4 commands, 33 in all. The number only saves
  // reallocations; a command added without raising it still works.
  table.reserve(33);
  // The order of the groups has no effect on lookup, which goes by name. The engine's parts must
  // be in place by now, since the closures copy them while the table is being built.
  add_app_data_commands(table);
  add_system_commands(table, engine);
  add_hosting_commands(table, engine);
  add_viewer_commands(table, engine);
  add_network_commands(table, engine);
  return table;
}

const CommandSpec* find_command(const CommandTable& table, std::string_view name) {
  // A linear scan with an exact, case-sensitive comparison; if two entries shared a name, the
  // first would win. The returned pointer refers into the table, so it holds only while the table
  // is alive and not reallocated.
  const auto found = std::ranges::find(table, name, &CommandSpec::name);
  return found == table.end() ? nullptr : &*found;
}

}  // namespace pellox
