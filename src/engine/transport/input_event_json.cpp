/*
 * Turns JSON into an InputEvent, or into a text saying why it does not fit. input_event_arg()
 * splits the value into a variant name and its content, input_event_from_json() picks the parser
 * for that name, and the parser fills one optional per field through the read_field() overloads.
 * The first error ends the work and travels up unchanged. No state is kept between calls.
 */
#include "engine/transport/input_event_json.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

namespace pellox {
namespace {

using Json = nlohmann::ordered_json;
using Error = std::optional<std::string>;

// Begins with the backtick that closes the quoted name. The list must stay in step with the names
// input_event_variant_from_str() compares.
constexpr std::string_view kUnknownVariantTail =
    "`, expected one of `MouseMove`, `MouseButton`, `MouseWheel`, `Key`, `SwitchMonitor`";

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

// Shortest text that reads back as the same double, never with an exponent,
// and always with a fractional part so that 2.0 does not pass for an integer.
std::string float_text(double value) {
  // Fixed notation gets long at both ends of the range: the largest double has 309 digits before
  // the point, and the smallest needs 326 characters. 400 holds either with a sign.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text = ec == std::errc{} ? std::string(buffer, end) : std::to_string(value);
  // 2.0 comes out of to_chars as "2" and becomes "2.0", while 1.5 stays as it is. Infinities and
  // NaN get no suffix.
  if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  // Read as unsigned, so that bytes from 0x80 up do not turn negative where char is signed and
  // land in the control branch below. They are copied as they are, which keeps UTF-8 text whole.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[16];
          auto [end, ec] = std::to_chars(hex, hex + sizeof hex, static_cast<unsigned>(c), 16);
          out += "\\u{" + std::string(hex, ec == std::errc{} ? end : hex) + "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Returns no error when the value fits and only then sets `out`, so an `out` still empty after a
// parser's loop means the field was absent. 300 read as u8 gives "invalid value: integer `300`,
// expected u8". A float is a type error even when whole, so 2.0 is refused for an i32.
template <typename Int>
Error read_field(const Json& value, std::string_view type_name, std::optional<Int>& out) {
  auto out_of_range = [&](const auto& n) {
    return "invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(type_name);
  };
  // Must come before the signed branch: is_number_integer() is true for unsigned values too, and
  // one above the int64 maximum would be misread there.
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    // in_range compares the mathematical values, so neither a signed/unsigned conversion nor a
    // narrowing cast can make a bad number look valid.
    if (!std::in_range<Int>(n)) return out_of_range(n);
    out = static_cast<Int>(n);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if (!std::in_range<Int>(n)) return out_of_range(n);
    out = static_cast<Int>(n);
    return std::nullopt;
  }
  return invalid_type(value, type_name);
}

// The type of `out` picks the overload, so the parsers make the same call for every field; the
// integer overloads add the type name that the error shows.
Error read_field(const Json& value, std::optional<std::int32_t>& out) {
  return read_field<std::int32_t>(value, "i32", out);
}
Error read_field(const Json& value, std::optional<std::uint8_t>& out) {
  return read_field<std::uint8_t>(value, "u8", out);
}
Error read_field(const Json& value, std::optional<std::uint32_t>& out) {
  return read_field<std::uint32_t>(value, "u32", out);
}
Error read_field(const Json& value, std::optional<bool>& out) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  out = value.get<bool>();
  return std::nullopt;
}
Error read_field(const Json& value, std::optional<std::string>& out) {
  if (!value.is_string()) return invalid_type(value, "a string");
  out = value.get<std::string>();
  return std::nullopt;
}

// Lifts one variant's result to the common InputEvent type; an error text passes through
// untouched.
template <typename Variant>
std::expected<InputEvent, std::string> widen(std::expected<Variant, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return InputEvent{std::move(*result)};
}

}  // namespace

// Names a value for the error texts: scalars with their content, such as "integer `7`" or "boolean
// `true`", and containers by kind alone, so a large array or object does not swell the message.
std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "unit value";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + quoted(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::object:
      return "map";
  }
  return "unit value";
}

// The match is exact, including case: "mousemove" is an unknown variant.
std::expected<InputEventVariant, std::string> input_event_variant_from_str(std::string_view name) {
  if (name == "MouseMove") return InputEventVariant::MouseMove;
  if (name == "MouseButton") return InputEventVariant::MouseButton;
  if (name == "MouseWheel") return InputEventVariant::MouseWheel;
  if (name == "Key") return InputEventVariant::Key;
  if (name == "SwitchMonitor") return InputEventVariant::SwitchMonitor;
  return std::unexpected("unknown variant `" + std::string(name) +
                         std::string(kUnknownVariantTail));
}

std::expected<input::MouseMove, std::string> mouse_move_from_json(const Json& content) {
  if (!content.is_object()) return std::unexpected(invalid_type(content, "struct variant"));
  std::optional<std::int32_t> x, y;
  // Keys other than x and y leave `error` empty and are ignored. A bad value ends the loop at
  // once, so it is reported ahead of a missing field: {"x":"a"} complains about the string, not
  // about the absent y.
  for (const auto& [key, value] : content.items()) {
    Error error;
    if (key == "x") error = read_field(value, x);
    if (key == "y") error = read_field(value, y);
    if (error) return std::unexpected(std::move(*error));
  }
  // Presence is checked in a fixed order, so an empty object names x. These checks also make the
  // dereferences below valid.
  if (!x) return std::unexpected(missing_field("x"));
  if (!y) return std::unexpected(missing_field("y"));
  return input::MouseMove{.x = *x, .y = *y};
}

std::expected<input::MouseButton, std::string> mouse_button_from_json(const Json& content) {
  if (!content.is_object()) return std::unexpected(invalid_type(content, "struct variant"));
  std::optional<std::uint8_t> button;
  std::optional<bool> pressed;
  for (const auto& [key, value] : content.items()) {
    Error error;
    if (key == "button") error = read_field(value, button);
    if (key == "pressed") error = read_field(value, pressed);
    if (error) return std::unexpected(std::move(*error));
  }
  if (!button) return std::unexpected(missing_field("button"));
  if (!pressed) return std::unexpected(missing_field("pressed"));
  return input::MouseButton{.button = *button, .pressed = *pressed};
}

std::expected<input::MouseWheel, std::string> mouse_wheel_from_json(const Json& content) {
  if (!content.is_object()) return std::unexpected(invalid_type(content, "struct variant"));
  std::optional<std::int32_t> delta;
  for (const auto& [key, value] : content.items()) {
    if (key != "delta") continue;
    // A true Error holds a text, meaning failure; an empty one lets the loop go on.
    if (Error error = read_field(value, delta)) return std::unexpected(std::move(*error));
  }
  if (!delta) return std::unexpected(missing_field("delta"));
  return input::MouseWheel{.delta = *delta};
}

std::expected<input::Key, std::string> key_event_from_json(const Json& content) {
  if (!content.is_object()) return std::unexpected(invalid_type(content, "struct variant"));
  std::optional<std::string> code;
  std::optional<bool> pressed;
  std::optional<std::uint32_t> modifiers;
  // Fields may come in any order, but all three are required: `modifiers` has no default, even
  // when no modifier is held.
  for (const auto& [key, value] : content.items()) {
    Error error;
    if (key == "code") error = read_field(value, code);
    if (key == "pressed") error = read_field(value, pressed);
    if (key == "modifiers") error = read_field(value, modifiers);
    if (error) return std::unexpected(std::move(*error));
  }
  if (!code) return std::unexpected(missing_field("code"));
  if (!pressed) return std::unexpected(missing_field("pressed"));
  if (!modifiers) return std::unexpected(missing_field("modifiers"));
  return input::Key{.code = std::move(*code), .pressed = *pressed, .modifiers = *modifiers};
}

std::expected<InputEvent, std::string> input_event_from_json(std::string_view variant,
                                                             const Json* content) {
  // The name is checked before the content, so an unknown variant is reported as such whatever
  // comes with it.
  auto kind = input_event_variant_from_str(variant);
  if (!kind) return std::unexpected(std::move(kind.error()));
  // A null `content` means the name came alone. No variant is valid that way; only the wording
  // differs, since SwitchMonitor takes a bare number and the others an object.
  if (content == nullptr) {
    if (*kind == InputEventVariant::SwitchMonitor) {
      return std::unexpected("invalid type: unit variant, expected newtype variant");
    }
    return std::unexpected("invalid type: unit variant, expected struct variant");
  }
  switch (*kind) {
    case InputEventVariant::MouseMove:
      return widen(mouse_move_from_json(*content));
    case InputEventVariant::MouseButton:
      return widen(mouse_button_from_json(*content));
    case InputEventVariant::MouseWheel:
      return widen(mouse_wheel_from_json(*content));
    case InputEventVariant::Key:
      return widen(key_event_from_json(*content));
    case InputEventVariant::SwitchMonitor: {
      std::optional<std::uint32_t> id;
      // No error means `id` was set, so it needs no separate check for a missing value.
      if (Error error = read_field(*content, id)) return std::unexpected(std::move(*error));
      return InputEvent{input::SwitchMonitor{.monitor_id = *id}};
    }
  }
  return std::unexpected(std::string("unknown variant"));
}

std::expected<InputEvent, std::string> input_event_arg(const Json& value) {
  // Two shapes are told apart. A bare string is a name without content, which ends in an error,
  // but one that tells a known name from an unknown one. An object carries the name as its key:
  // {"MouseMove":{"x":3,"y":-4}} gives a move to x 3, y -4.
  if (value.is_string()) {
    return input_event_from_json(value.get_ref<const std::string&>(), nullptr);
  }
  if (value.is_object()) {
    // This refuses the empty object as well, so begin() below points at a real entry.
    if (value.size() != 1) {
      return std::unexpected("invalid value: map, expected map with a single key");
    }
    auto entry = value.begin();
    // The pointer leads into `value` and is used only during this call.
    return input_event_from_json(entry.key(), &entry.value());
  }
  return std::unexpected(invalid_type(value, "string or map"));
}

std::expected<InputEvent, std::string> input_event_arg(const nlohmann::json& value) {
  // The explicit Json picks the overload above; passing `value` itself would call this one again.
  // Plain json keeps its keys sorted, so with several bad fields the alphabetically first is
  // reported, not the first one written.
  return input_event_arg(Json(value));
}

}  // namespace pellox
