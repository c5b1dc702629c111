// Reading the named arguments of a page command from the call's JSON object.
// Each refusal is the whole text the page sees: "invalid args `{key}` for
// command `{command}`: {reason}". Called by the command bridge, on the shell's
// main thread for inline commands and on a runtime thread for task commands.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/wire/transport_message.h"

namespace pellox {

// What a command argument accepts: a string; a string, null or nothing; true
// or false; an unsigned integer of 8, 32 or 64 bits (no fraction, no
// exponent); the page's JSON form of an input event.
enum class ArgKind : std::uint8_t { Text, OptionalText, Truth, Count8, Count32, Count64, Input };

struct ArgSpec {
  std::string_view key;  // camelCase, as the page sends it
  ArgKind kind = ArgKind::Text;
  bool operator==(const ArgSpec&) const = default;
};

// One decoded argument; the alternative follows the kind in ArgKind's order.
using ArgValue = std::variant<std::string, std::optional<std::string>, bool, std::uint8_t,
                              std::uint32_t, std::uint64_t, InputEvent>;

// A call that carried raw bytes instead of a JSON object of arguments.
struct RawBytesPayload {
  std::vector<std::uint8_t> bytes;
};
using CallArguments = std::variant<nlohmann::ordered_json, RawBytesPayload>;

// The reason a present value is refused for `kind`, in the words of the page's
// JSON reader ("invalid type: string \"x\", expected u32"); none when it fits.
std::optional<std::string> arg_mismatch(const nlohmann::ordered_json& value, ArgKind kind);

std::expected<ArgValue, std::string> decode_arg(std::string_view command,
                                                const CallArguments& arguments,
                                                const ArgSpec& spec);

// Decodes `specs` in order and stops at the first refusal.
std::expected<std::vector<ArgValue>, std::string> decode_args(std::string_view command,
                                                              const CallArguments& arguments,
                                                              std::span<const ArgSpec> specs);

}  // namespace pellox
