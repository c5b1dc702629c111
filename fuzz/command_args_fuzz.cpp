// Feeds arbitrary text as the arguments of page commands (text that is not
// JSON as a raw-bytes call), with argument lists of every kind the commands
// use. Each list must decode in order to values of their declared kinds,
// equal to what the call carried, or be refused with the text for the first
// argument that does not fit.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/command_args.h"

namespace {

using Json = nlohmann::ordered_json;

using pellox::ArgKind;

struct Command {
  std::string_view name;
  std::vector<pellox::ArgSpec> args;
};

// The argument lists of some of the page's commands, and one of each kind.
const std::vector<Command>& commands() {
  static const std::vector<Command> list = {
      {"start_streaming_session",
       {{"monitorId", ArgKind::Count32},
        {"targetFps", ArgKind::Count32},
        {"relayAddr", ArgKind::Text},
        {"token", ArgKind::OptionalText}}},
      {"capture_monitor_preview",
       {{"monitorId", ArgKind::Count32},
        {"maxWidth", ArgKind::Count32},
        {"quality", ArgKind::Count8}}},
      {"respond_to_connection", {{"requestId", ArgKind::Count64}, {"allow", ArgKind::Truth}}},
      {"send_input_event", {{"event", ArgKind::Input}}},
      {"get_monitors", {}},
      {"every_kind",
       {{"text", ArgKind::Text},
        {"token", ArgKind::OptionalText},
        {"value", ArgKind::Truth},
        {"quality", ArgKind::Count8},
        {"maxDim", ArgKind::Count32},
        {"id", ArgKind::Count64},
        {"event", ArgKind::Input}}},
  };
  return list;
}

const Json* member(const pellox::CallArguments& arguments, std::string_view key) {
  const Json* object = std::get_if<Json>(&arguments);
  if (object == nullptr || !object->is_object()) return nullptr;
  const auto found = object->find(key);
  return found == object->end() ? nullptr : &*found;
}

// A decoded value must be the one the call carried.
bool carries(const pellox::ArgValue& value, const Json* sent, pellox::ArgKind kind) {
  if (value.index() != static_cast<std::size_t>(kind)) return false;
  switch (kind) {
    case pellox::ArgKind::Text:
      return sent && sent->is_string() && std::get<std::string>(value) == sent->get<std::string>();
    case pellox::ArgKind::OptionalText: {
      const auto& text = std::get<std::optional<std::string>>(value);
      if (!sent || sent->is_null()) return !text;
      return sent->is_string() && text == sent->get<std::string>();
    }
    case pellox::ArgKind::Truth:
      return sent && sent->is_boolean() && std::get<bool>(value) == sent->get<bool>();
    case pellox::ArgKind::Count8:
      return sent && sent->is_number_integer() && *sent == std::get<std::uint8_t>(value);
    case pellox::ArgKind::Count32:
      return sent && sent->is_number_integer() && *sent == std::get<std::uint32_t>(value);
    case pellox::ArgKind::Count64:
      return sent && sent->is_number_integer() && *sent == std::get<std::uint64_t>(value);
    case pellox::ArgKind::Input:
      return sent != nullptr;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Json parsed = Json::parse(text, nullptr, false);
  pellox::CallArguments arguments =
      parsed.is_discarded() ? pellox::CallArguments(pellox::RawBytesPayload{{data, data + size}})
                            : pellox::CallArguments(std::move(parsed));
  for (const Command& command : commands()) {
    const auto decoded = pellox::decode_args(command.name, arguments, command.args);
    std::size_t first_refused = command.args.size();
    for (std::size_t i = 0; i < command.args.size(); ++i) {
      const pellox::ArgSpec& spec = command.args[i];
      const auto one = pellox::decode_arg(command.name, arguments, spec);
      if (!one) {
        const std::string prefix = "invalid args `" + std::string(spec.key) + "` for command `" +
                                   std::string(command.name) + "`: ";
        if (one.error().size() <= prefix.size() || one.error().compare(0, prefix.size(), prefix))
          std::abort();
        first_refused = i;
        if (decoded || decoded.error() != one.error()) std::abort();
        break;
      }
      if (!carries(*one, member(arguments, spec.key), spec.kind)) std::abort();
      if (decoded && (*decoded)[i] != *one) std::abort();
    }
    if (decoded.has_value() != (first_refused == command.args.size())) std::abort();
    if (decoded && decoded->size() != command.args.size()) std::abort();
  }
  return 0;
}
