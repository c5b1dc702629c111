/*
 * Checks the arguments of a page call against a command's specs and converts them to typed values.
 * decode_args walks the specs and calls decode_arg for each, which finds the key, has arg_mismatch
 * judge the value and then lets fitted_value convert it. The conversion does no checking of its
 * own, so it must come after the check. Optional texts and input events leave this path early.
 */
#include "app/command_args.h"

#include <utility>

#include "engine/transport/input_event_json.h"

namespace pellox {
namespace {

using Json = nlohmann::ordered_json;

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

template <typename Int>
std::optional<std::string> count_mismatch(const Json& value, std::string_view type_name) {
  // Generic because it prints both signed and unsigned numbers: 300 for a u8 gives "invalid value:
  // integer `300`, expected u8".
  auto out_of_range = [&](const auto& n) {
    return "invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(type_name);
  };
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (!std::in_range<Int>(n)) return out_of_range(n);
    return std::nullopt;
  }
  // is_number_integer is also true for unsigned values, so the unsigned test has to come first;
  // what gets here is stored as signed, such as -1, which no unsigned type can hold.
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (!std::in_range<Int>(n)) return out_of_range(n);
    return std::nullopt;
  }
  // Fractions and exponent forms are stored as floating point, so 1.0 is refused as a wrong type,
  // not as out of range.
  return invalid_type(value, type_name);
}

std::string refusal(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

// `value` already passed arg_mismatch for `kind`, which is not Input.
ArgValue fitted_value(const Json& value, ArgKind kind) {
  switch (kind) {
    case ArgKind::Text:
      return value.get<std::string>();
    case ArgKind::OptionalText:
      // The explicit wrapper matters: a bare string would select the variant's Text alternative,
      // and the body's std::get for the optional would throw.
      return std::optional<std::string>(value.get<std::string>());
    case ArgKind::Truth:
      return value.get<bool>();
    case ArgKind::Count8:
      // The narrowing loses nothing because count_mismatch has already limited the value to 255.
      // The cast also picks the uint8_t alternative.
      return static_cast<std::uint8_t>(value.get<std::uint64_t>());
    case ArgKind::Count32:
      return static_cast<std::uint32_t>(value.get<std::uint64_t>());
    case ArgKind::Count64:
    case ArgKind::Input:
      return value.get<std::uint64_t>();
  }
  return value.get<std::uint64_t>();
}

}  // namespace

std::optional<std::string> arg_mismatch(const Json& value, ArgKind kind) {
  switch (kind) {
    case ArgKind::Text:
    case ArgKind::OptionalText:
      if (value.is_string()) return std::nullopt;
      return invalid_type(value, "a string");
    case ArgKind::Truth:
      if (value.is_boolean()) return std::nullopt;
      return invalid_type(value, "a boolean");
    case ArgKind::Count8:
      return count_mismatch<std::uint8_t>(value, "u8");
    case ArgKind::Count32:
      return count_mismatch<std::uint32_t>(value, "u32");
    case ArgKind::Count64:
      return count_mismatch<std::uint64_t>(value, "u64");
    case ArgKind::Input:
      break;
  }
  // Decodes the whole event just to learn whether it is acceptable, then drops it.
  auto event = input_event_arg(value);
  if (!event) return std::move(event.error());
  return std::nullopt;
}

std::expected<ArgValue, std::string> decode_arg(std::string_view command,
                                                const CallArguments& arguments,
                                                const ArgSpec& spec) {
  const Json* object = std::get_if<Json>(&arguments);
  if (object == nullptr) {
    return std::unexpected(refusal(command, spec.key,
                                   "command " + std::string(command) +
                                       " expected a value for key " + std::string(spec.key) +
                                       " but the IPC call used a bytes payload"));
  }
  const Json* value = nullptr;
  // JSON that is not an object, such as null or an array, is treated like an object without the
  // key.
  if (object->is_object()) {
    const auto found = object->find(spec.key);
    if (found != object->end()) value = &*found;
  }
  // Must come before the two checks below: the first would refuse an absent key and arg_mismatch
  // would refuse null.
  if (spec.kind == ArgKind::OptionalText && (value == nullptr || value->is_null())) {
    return ArgValue(std::optional<std::string>());
  }
  if (value == nullptr) {
    return std::unexpected(refusal(
        command, spec.key,
        "command " + std::string(command) + " missing required key " + std::string(spec.key)));
  }
  // Decoded here because fitted_value cannot build an event, and going through arg_mismatch would
  // parse it twice.
  if (spec.kind == ArgKind::Input) {
    auto event = input_event_arg(*value);
    if (!event) return std::unexpected(refusal(command, spec.key, event.error()));
    return ArgValue(std::move(*event));
  }
  if (auto mismatch = arg_mismatch(*value, spec.kind)) {
    return std::unexpected(refusal(command, spec.key, *mismatch));
  }
  return fitted_value(*value, spec.kind);
}

std::expected<std::vector<ArgValue>, std::string> decode_args(std::string_view command,
                                                              const CallArguments& arguments,
                                                              std::span<const ArgSpec> specs) {
  std::vector<ArgValue> values;
  values.reserve(specs.size());
  for (const ArgSpec& spec : specs) {
    auto value = decode_arg(command, arguments, spec);
    if (!value) return std::unexpected(std::move(value.error()));
    // Values keep the order of the specs, so a command body can find argument i at index i.
    values.push_back(std::move(*value));
  }
  return values;
}

}  // namespace pellox
