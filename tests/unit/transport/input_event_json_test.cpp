/*
 * Feeds JSON texts to input_event_arg and compares the outcome with an exact InputEvent or an
 * exact error text. A table of cases drives one parameterised test, and the type held in a case's
 * expected value decides whether the reader must accept or refuse. Two separate tests cover plain
 * nlohmann::json as the argument and the lookup of variant names by string. Error wording is part
 * of what is tested, so a changed message fails here even when the refusal itself is right.
 */
#include "engine/transport/input_event_json.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace pellox {
namespace {

using nlohmann::ordered_json;

// One row of the table. The json text has to be well-formed, because ordered_json::parse throws on
// a syntax error before input_event_arg is reached.
struct Case {
  const char* json;
  // A row gives an input:: struct or a text and the variant's converting constructor picks the
  // alternative, so rows need no flag for success or failure.
  std::variant<InputEvent, std::string> expected;  // the event or the exact error text
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// A failing row is then shown by its JSON.
void PrintTo(const Case& c, std::ostream* os) { *os << c.json; }

class InputEventArg : public testing::TestWithParam<Case> {};

TEST_P(InputEventArg, ReadsEventOrRefusesWithExactText) {
  const Case& c = GetParam();
  // ordered_json keeps keys in the order written, which the first-bad-field row needs. For
  // {"pressed":0,"code":0,"modifiers":0} the error is about pressed, expected a boolean; sorted
  // keys would offer code first and the text would ask for a string.
  auto result = input_event_arg(ordered_json::parse(c.json));
  if (const auto* event = std::get_if<InputEvent>(&c.expected)) {
    // ASSERT rather than EXPECT, since the next line dereferences result, which is undefined when
    // it holds an error.
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, *event);
  } else {
    // Likewise error() may only be called on a result without a value.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), std::get<std::string>(c.expected));
  }
}

// Shared by the bare string and the object form: an unknown name is refused in the same words
// either way. A known bare name such as "MouseMove" gets a different error, about the unit
// variant.
const std::string kUnknownHeartbeat =
    "unknown variant `Heartbeat`, expected one of `MouseMove`, `MouseButton`, `MouseWheel`, "
    "`Key`, `SwitchMonitor`";

// Range rows sit on or just past a type's limit: 4294967295 fits modifiers, 4294967296 is one too
// many for u32. An integer out of range gives "invalid value", while 1.0 gives "invalid type"
// although it is whole. 18446744073709551615 is 2^64-1, which would turn into -1 and pass as an
// i32 if it were read through a signed 64-bit integer. Unknown keys inside a variant are ignored,
// so "X" leads to a missing x, but a second key in the outer object is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, InputEventArg,
    testing::Values(
        // Every variant read.
        Case{R"({"MouseMove":{"x":-5,"y":2147483647}})", input::MouseMove{-5, 2147483647}},
        Case{R"({"MouseMove":{"y":2,"x":-2147483648}})", input::MouseMove{-2147483648, 2}},
        Case{R"({"MouseButton":{"button":255,"pressed":false}})", input::MouseButton{255, false}},
        Case{R"({"MouseWheel":{"delta":-3,"extra":1}})", input::MouseWheel{-3}},
        Case{R"({"Key":{"code":"KeyA","pressed":true,"modifiers":4294967295}})",
             input::Key{"KeyA", true, 4294967295u}},
        Case{R"({"SwitchMonitor":65537})", input::SwitchMonitor{65537}},
        Case{R"({"SwitchMonitor":0})", input::SwitchMonitor{0}},
        // The outer shape.
        Case{R"("Heartbeat")", kUnknownHeartbeat}, Case{R"({"Heartbeat":{}})", kUnknownHeartbeat},
        Case{R"({"mousemove":{"x":1,"y":2}})",
             "unknown variant `mousemove`, expected one of `MouseMove`, `MouseButton`, "
             "`MouseWheel`, `Key`, `SwitchMonitor`"},
        Case{R"({"MouseMove":{"x":1,"y":2},"Key":{}})",
             "invalid value: map, expected map with a single key"},
        Case{R"({})", "invalid value: map, expected map with a single key"},
        Case{R"(null)", "invalid type: unit value, expected string or map"},
        Case{R"(true)", "invalid type: boolean `true`, expected string or map"},
        Case{R"(7)", "invalid type: integer `7`, expected string or map"},
        Case{R"(-7)", "invalid type: integer `-7`, expected string or map"},
        Case{R"(2.5)", "invalid type: floating point `2.5`, expected string or map"},
        Case{R"([1,2])", "invalid type: sequence, expected string or map"},
        // Bare names.
        Case{R"("MouseMove")", "invalid type: unit variant, expected struct variant"},
        Case{R"("Key")", "invalid type: unit variant, expected struct variant"},
        Case{R"("SwitchMonitor")", "invalid type: unit variant, expected newtype variant"},
        // Content of the wrong kind.
        Case{R"({"MouseMove":[1,2]})", "invalid type: sequence, expected struct variant"},
        Case{R"({"MouseWheel":3})", "invalid type: integer `3`, expected struct variant"},
        Case{R"({"Key":"KeyA"})", "invalid type: string \"KeyA\", expected struct variant"},
        Case{R"({"MouseButton":null})", "invalid type: unit value, expected struct variant"},
        Case{R"({"SwitchMonitor":"1"})", "invalid type: string \"1\", expected u32"},
        Case{R"({"SwitchMonitor":{"id":1}})", "invalid type: map, expected u32"},
        Case{R"({"SwitchMonitor":1.0})", "invalid type: floating point `1.0`, expected u32"},
        // Missing fields, reported in the order of the variant's fields.
        Case{R"({"Key":{"code":"KeyA","pressed":true}})", "missing field `modifiers`"},
        Case{R"({"Key":{}})", "missing field `code`"},
        Case{R"({"Key":{"modifiers":0,"code":"KeyA"}})", "missing field `pressed`"},
        Case{R"({"MouseMove":{"y":2}})", "missing field `x`"},
        Case{R"({"MouseMove":{"X":1,"y":2}})", "missing field `x`"},
        Case{R"({"MouseButton":{"button":1}})", "missing field `pressed`"},
        Case{R"({"MouseWheel":{}})", "missing field `delta`"},
        // Fields of the wrong kind.
        Case{R"({"MouseMove":{"x":1.5,"y":2}})",
             "invalid type: floating point `1.5`, expected i32"},
        Case{R"({"MouseMove":{"x":2.0,"y":2}})",
             "invalid type: floating point `2.0`, expected i32"},
        Case{R"({"MouseMove":{"x":1e20,"y":2}})",
             "invalid type: floating point `100000000000000000000.0`, expected i32"},
        Case{R"({"MouseMove":{"x":"1","y":2}})", "invalid type: string \"1\", expected i32"},
        Case{R"({"MouseButton":{"button":true,"pressed":true}})",
             "invalid type: boolean `true`, expected u8"},
        Case{R"({"MouseButton":{"button":1,"pressed":1}})",
             "invalid type: integer `1`, expected a boolean"},
        Case{R"({"MouseWheel":{"delta":null}})", "invalid type: unit value, expected i32"},
        Case{R"({"Key":{"code":65,"pressed":true,"modifiers":0}})",
             "invalid type: integer `65`, expected a string"},
        Case{R"({"Key":{"code":"K","pressed":"yes","modifiers":0}})",
             "invalid type: string \"yes\", expected a boolean"},
        Case{R"({"Key":{"code":["K"],"pressed":true,"modifiers":0}})",
             "invalid type: sequence, expected a string"},
        Case{R"({"Key":{"code":"K","pressed":false,"modifiers":{}}})",
             "invalid type: map, expected u32"},
        Case{R"({"Key":{"code":"K","pressed":false,"modifiers":-0.5}})",
             "invalid type: floating point `-0.5`, expected u32"},
        Case{R"({"Key":{"code":"K","pressed":"a\"b\\c\n","modifiers":0}})",
             "invalid type: string \"a\\\"b\\\\c\\n\", expected a boolean"},
        // The first bad field that the page wrote is the one reported.
        Case{R"({"Key":{"pressed":0,"code":0,"modifiers":0}})",
             "invalid type: integer `0`, expected a boolean"},
        // Integers out of their field's range.
        Case{R"({"SwitchMonitor":-1})", "invalid value: integer `-1`, expected u32"},
        Case{R"({"SwitchMonitor":4294967296})",
             "invalid value: integer `4294967296`, expected u32"},
        Case{R"({"MouseButton":{"button":256,"pressed":true}})",
             "invalid value: integer `256`, expected u8"},
        Case{R"({"MouseButton":{"button":-1,"pressed":true}})",
             "invalid value: integer `-1`, expected u8"},
        Case{R"({"MouseMove":{"x":2147483648,"y":0}})",
             "invalid value: integer `2147483648`, expected i32"},
        Case{R"({"MouseWheel":{"delta":-2147483649}})",
             "invalid value: integer `-2147483649`, expected i32"},
        Case{R"({"MouseWheel":{"delta":18446744073709551615}})",
             "invalid value: integer `18446744073709551615`, expected i32"},
        Case{R"({"Key":{"code":"K","pressed":true,"modifiers":-1}})",
             "invalid value: integer `-1`, expected u32"}));

// nlohmann::json is a different type from ordered_json, so this checks that input_event_arg takes
// both. With one field, the sorted key order of the plain type makes no difference.
TEST(InputEventArgPlainJson, ReadsTheSameAsOrderedJson) {
  auto result = input_event_arg(nlohmann::json::parse(R"({"MouseWheel":{"delta":12}})"));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, InputEvent{input::MouseWheel{12}});
}

TEST(InputEventVariantFromStr, MatchesNamesExactlyWithCase) {
  EXPECT_EQ(input_event_variant_from_str("SwitchMonitor"), InputEventVariant::SwitchMonitor);
  EXPECT_EQ(input_event_variant_from_str("Key"), InputEventVariant::Key);
  // Neither case nor a trailing space is forgiven: both lookups yield no variant.
  EXPECT_FALSE(input_event_variant_from_str("key").has_value());
  EXPECT_FALSE(input_event_variant_from_str("Key ").has_value());
}

}  // namespace
}  // namespace pellox
