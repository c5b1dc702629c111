// Decoding page-command arguments: every kind against the JSON it accepts and
// the exact refusal texts the page sees.
#include "app/command_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellox {
namespace {

using Json = nlohmann::ordered_json;

// Decodes one argument under the fixed key `someKey` and returns the refusal text, or "accepted",
// so that an unexpected success shows up as a plain string mismatch.
std::string refusal_of(ArgKind kind, const std::string& args_json) {
  const CallArguments arguments = Json::parse(args_json);
  auto value = decode_arg("cmd", arguments, {"someKey", kind});
  return value ? std::string("accepted") : value.error();
}

// The refusals fall into three groups: a missing key, a JSON value of the wrong kind ("invalid
// type"), and an integer outside the target's range ("invalid value"). The page sees these texts,
// so they are compared in full.
TEST(DecodeArg, RefusesEachMismatchWithTheReadersWording) {
  struct Case {
    ArgKind kind;
    std::string args;
    std::string reason;  // after "invalid args `someKey` for command `cmd`: "
  };
  // A number's spelling decides its kind: 2.0 and 1e3 are whole but parse as floating point, so
  // they are refused by type. 18446744073709551616 is one above the largest 64-bit value; the
  // parser falls back to floating point, so it too is a type refusal, while -1 stays an integer
  // and is refused by value.
  const std::vector<Case> cases = {
      {ArgKind::Text, R"({})", "command cmd missing required key someKey"},
      {ArgKind::Text, R"({"someKey":5})", "invalid type: integer `5`, expected a string"},
      {ArgKind::Text, R"({"someKey":null})", "invalid type: unit value, expected a string"},
      {ArgKind::OptionalText, R"({"someKey":true})",
       "invalid type: boolean `true`, expected a string"},
      {ArgKind::Truth, R"({})", "command cmd missing required key someKey"},
      {ArgKind::Truth, R"({"someKey":1})", "invalid type: integer `1`, expected a boolean"},
      {ArgKind::Truth, R"({"someKey":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {ArgKind::Count8, R"({"someKey":256})", "invalid value: integer `256`, expected u8"},
      {ArgKind::Count8, R"({"someKey":-1})", "invalid value: integer `-1`, expected u8"},
      {ArgKind::Count32, R"({"someKey":"x"})", "invalid type: string \"x\", expected u32"},
      {ArgKind::Count32, R"({"someKey":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {ArgKind::Count32, R"({"someKey":-7})", "invalid value: integer `-7`, expected u32"},
      {ArgKind::Count32, R"({"someKey":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {ArgKind::Count32, R"({"someKey":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {ArgKind::Count32, R"({"someKey":1e3})",
       "invalid type: floating point `1000.0`, expected u32"},
      {ArgKind::Count32, R"({"someKey":[1]})", "invalid type: sequence, expected u32"},
      {ArgKind::Count64, R"({"someKey":-1})", "invalid value: integer `-1`, expected u64"},
      {ArgKind::Count64, R"({"someKey":18446744073709551616})",
       "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {ArgKind::Count64, R"({"someKey":{}})", "invalid type: map, expected u64"},
      {ArgKind::Input, R"({})", "command cmd missing required key someKey"},
      {ArgKind::Input, R"({"someKey":{"MouseMove":{"x":1}}})", "missing field `y`"},
      {ArgKind::Input, R"({"someKey":7})", "invalid type: integer `7`, expected string or map"},
      // Keys are matched exactly: snake_case does not stand in for camelCase.
      {ArgKind::Count32, R"({"some_key":1})", "command cmd missing required key someKey"},
      // Arguments that are not an object carry no key at all.
      {ArgKind::Text, R"([1,2])", "command cmd missing required key someKey"},
  };
  for (const Case& c : cases) {
    // The shared prefix is added here, so the table holds just the part that differs. The
    // arguments are printed on failure to tell the rows apart.
    EXPECT_EQ(refusal_of(c.kind, c.args), "invalid args `someKey` for command `cmd`: " + c.reason)
        << c.args;
  }
}

// Covers the ends of the ranges, such as 0 and 255 for Count8 and the largest 32-bit and 64-bit
// values. For OptionalText a missing key and null both decode to an empty optional, and a key that
// was not asked for is ignored.
TEST(DecodeArg, AcceptsEachKindsWholeRange) {
  struct Case {
    ArgKind kind;
    std::string args;
    // Written with its exact type in the table, since a count decoded at another width should not
    // pass as equal.
    ArgValue expected;
  };
  const std::vector<Case> cases = {
      {ArgKind::Text, R"({"someKey":""})", std::string()},
      {ArgKind::Text, R"({"someKey":"a","other":1})", std::string("a")},
      {ArgKind::OptionalText, R"({})", std::optional<std::string>()},
      {ArgKind::OptionalText, R"({"someKey":null})", std::optional<std::string>()},
      {ArgKind::OptionalText, R"({"someKey":"t"})", std::optional<std::string>("t")},
      {ArgKind::Truth, R"({"someKey":false})", false},
      {ArgKind::Count8, R"({"someKey":0})", std::uint8_t{0}},
      {ArgKind::Count8, R"({"someKey":255})", std::uint8_t{255}},
      {ArgKind::Count32, R"({"someKey":4294967295})", std::uint32_t{4294967295u}},
      {ArgKind::Count64, R"({"someKey":18446744073709551615})",
       std::uint64_t{18446744073709551615u}},
      {ArgKind::Input, R"({"someKey":{"MouseMove":{"x":-3,"y":4}}})",
       InputEvent(input::MouseMove{-3, 4})},
  };
  for (const Case& c : cases) {
    const CallArguments arguments = Json::parse(c.args);
    auto value = decode_arg("cmd", arguments, {"someKey", c.kind});
    // Stops here on a refusal, because the next line reads the value, which must exist.
    ASSERT_TRUE(value.has_value()) << c.args << ": " << value.error();
    EXPECT_EQ(*value, c.expected) << c.args;
  }
}

// Raw bytes have no keys to look up. Even OptionalText, which accepts a missing key in a JSON
// object, is refused here, with wording of its own.
TEST(DecodeArg, RefusesABytesPayloadForEveryKey) {
  const CallArguments bytes = RawBytesPayload{{1, 2, 3}};
  auto value = decode_arg("send_file", bytes, {"path", ArgKind::OptionalText});
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error(),
            "invalid args `path` for command `send_file`: command send_file expected a value for "
            "key path but the IPC call used a bytes payload");
}

// Arguments are decoded in the order of the specs, not of the JSON, and the first refusal ends the
// work.
TEST(DecodeArgs, StopsAtTheFirstRefusedArgumentInTableOrder) {
  const std::vector<ArgSpec> specs = {{"monitorId", ArgKind::Count32},
                                      {"maxWidth", ArgKind::Count32},
                                      {"quality", ArgKind::Count8}};
  // Two arguments are wrong: `monitorId` is absent and `maxWidth` has the wrong type. The error
  // names `monitorId` because its spec comes first.
  const CallArguments arguments = Json::parse(R"({"maxWidth":"wide"})");
  auto values = decode_args("capture_monitor_preview", arguments, specs);
  ASSERT_FALSE(values.has_value());
  EXPECT_EQ(values.error(),
            "invalid args `monitorId` for command `capture_monitor_preview`: command "
            "capture_monitor_preview missing required key monitorId");

  // The values also come back in spec order: quality 9, monitor 1, width 2 in the JSON give 1, 2,
  // 9.
  auto decoded =
      decode_args("capture_monitor_preview",
                  CallArguments(Json::parse(R"({"quality":9,"monitorId":1,"maxWidth":2})")), specs);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(*decoded, (std::vector<ArgValue>{std::uint32_t{1}, std::uint32_t{2}, std::uint8_t{9}}));
}

}  // namespace
}  // namespace pellox
