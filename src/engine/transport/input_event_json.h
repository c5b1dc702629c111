// Reading the InputEvent that the page sends with `send_input_event`: an
// externally tagged JSON value ({"MouseMove":{"x":1,"y":2}}). Errors are the
// texts the page sees.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/wire/transport_message.h"

namespace pellox {

enum class InputEventVariant : std::uint8_t {
  MouseMove,
  MouseButton,
  MouseWheel,
  Key,
  SwitchMonitor
};

// The value of the command argument "event". Parse the argument with
// ordered_json so that, of several bad fields, the first one the page wrote
// is the one reported.
std::expected<InputEvent, std::string> input_event_arg(const nlohmann::ordered_json& value);
std::expected<InputEvent, std::string> input_event_arg(const nlohmann::json& value);

// `content` is null for a bare variant name given as a string.
std::expected<InputEvent, std::string> input_event_from_json(std::string_view variant,
                                                             const nlohmann::ordered_json* content);
std::expected<InputEventVariant, std::string> input_event_variant_from_str(std::string_view name);

std::expected<input::MouseMove, std::string> mouse_move_from_json(
    const nlohmann::ordered_json& content);
std::expected<input::MouseButton, std::string> mouse_button_from_json(
    const nlohmann::ordered_json& content);
std::expected<input::MouseWheel, std::string> mouse_wheel_from_json(
    const nlohmann::ordered_json& content);
std::expected<input::Key, std::string> key_event_from_json(const nlohmann::ordered_json& content);

// How a refusal names the kind of a JSON value: "unit value", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"a\"", "sequence", "map".
std::string describe_json_value(const nlohmann::ordered_json& value);

}  // namespace pellox
