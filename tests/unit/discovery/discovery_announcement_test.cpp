/*
 * Checks both directions of the announcement format: build_announcement turns settings into a JSON
 * datagram, and parse_announcement turns a datagram and its sender's address into a device or
 * nothing. Ordinary names are compared byte for byte, while names with control characters or
 * broken UTF-8 are built and then read back. Parsing runs over one table of datagrams and expected
 * outcomes. In that table a bad id or text that is not one whole JSON object yields nothing, while
 * other faulty fields fall back to defaults.
 */
#include "engine/discovery/discovery_announcement.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pellox {
namespace {

// The settings are listed as name, id, password flag, whereas the bytes put the id first. Name and
// id are both strings, so swapping them in a new case would still compile.
struct BuildCase {
  DiscoverySettings settings;
  std::string bytes;
};

TEST(DiscoveryAnnouncement, OrdinaryNamesGiveTheFixedTemplateBytes) {
  const std::vector<BuildCase> cases = {
      {{"Office PC", "123456789", false},
       R"({"id":"123456789","name":"Office PC","port":7878,"pw":false})"},
      {{"", "987654", true}, R"({"id":"987654","name":"","port":7878,"pw":true})"},
      {{"Bürо Ünit 東京", "123456789", true},
       R"({"id":"123456789","name":"Bürо Ünit 東京","port":7878,"pw":true})"},
      // The escapes a quote and a backslash have always had.
      {{R"(Tom's "PC" \ 1)", "123456789", false},
       R"({"id":"123456789","name":"Tom's \"PC\" \\ 1","port":7878,"pw":false})"},
      {{R"(\")", "123456789", false}, R"({"id":"123456789","name":"\\\"","port":7878,"pw":false})"},
  };
  for (const BuildCase& c : cases) {
    // An exact comparison also pins the key order, the absence of spaces and that non-ASCII
    // letters go out unescaped.
    EXPECT_EQ(build_announcement(c.settings), c.bytes) << c.settings.name;
  }
}

TEST(DiscoveryAnnouncement, NamesWithControlCharactersStayValidJsonAndReadBack) {
  // The explicit length of 5 keeps the NUL and the "x" after it; built from the literal alone, the
  // string would end at "nul".
  const std::vector<std::string> names = {"Line\nbreak", "tab\there", std::string("nul\0x", 5),
                                          "\x01\x1f\x7f", "quote\"\nback\\slash\r"};
  for (const std::string& name : names) {
    const std::string bytes = build_announcement({name, "123456789", true});
    // A separate check by the JSON library, so that a builder and a parser sharing the same
    // mistake cannot agree with each other unnoticed.
    ASSERT_TRUE(nlohmann::json::accept(bytes)) << bytes;
    const auto device = parse_announcement(bytes, "127.0.0.1");
    ASSERT_TRUE(device) << bytes;
    EXPECT_EQ(device->name, name);
    EXPECT_EQ(device->id, "123456789");
    EXPECT_TRUE(device->password_protected);
  }
}

TEST(DiscoveryAnnouncement, BytesThatAreNotUtf8GoOutAsReplacementCharacters) {
  // 0xFF never occurs in UTF-8. Sent as it is, it would make the whole datagram unreadable, as the
  // last row of the parse table shows.
  const std::string bytes = build_announcement({"PC\xff", "123456789", false});
  const auto device = parse_announcement(bytes, "127.0.0.1");
  ASSERT_TRUE(device) << bytes;
  // EF BF BD is U+FFFD in UTF-8: the one bad byte becomes one replacement character and the rest
  // of the name is kept.
  EXPECT_EQ(device->name, "PC\xEF\xBF\xBD");
}

struct ParseCase {
  std::string datagram;
  // None: the datagram is ignored.
  std::optional<DiscoveredDevice> device;
};

// The address equals the one DatagramsAreReadAsTheTableSays passes to the parser. It comes from
// the sender, so the row with an "ip" key in its JSON still expects this one.
DiscoveredDevice device(std::string id, std::string name, std::uint16_t port, bool pw) {
  return {std::move(id), std::move(name), "127.0.0.3", port, pw};
}

// Worked ports: 70000 - 65536 = 4464, 65536 wraps to 0, and 18446744073709551615 (2^64 - 1) wraps
// to 65535. 7000.0 and 7e3 are whole in value but floating point to the JSON library, so they get
// the default. White space around the object is accepted; other trailing text rejects the
// datagram.
std::vector<ParseCase> parse_table() {
  return {
      {R"({"id":"111111","name":"Desk","port":7878,"pw":true})",
       device("111111", "Desk", 7878, true)},
      {" \n{\"id\":\"111111\",\"name\":\"Desk\"}\r\n\t ", device("111111", "Desk", 7878, false)},
      // id: a non-empty string, else the datagram is ignored.
      {R"({"name":"Desk","port":7878,"pw":true})", std::nullopt},
      {R"({"id":"","name":"Desk"})", std::nullopt},
      {R"({"id":123456,"name":"Desk"})", std::nullopt},
      {R"({"id":null})", std::nullopt},
      {R"({"id":["111111"]})", std::nullopt},
      // name: kept even when empty; "Pellox device" when missing or not a string.
      {R"({"id":"111111","name":""})", device("111111", "", 7878, false)},
      {R"({"id":"111111"})", device("111111", "Pellox device", 7878, false)},
      {R"({"id":"111111","name":42})", device("111111", "Pellox device", 7878, false)},
      {R"({"id":"111111","name":null})", device("111111", "Pellox device", 7878, false)},
      // port: a non-negative integer modulo 65536, else 7878.
      {R"({"id":"111111","port":70000})", device("111111", "Pellox device", 4464, false)},
      {R"({"id":"111111","port":65536})", device("111111", "Pellox device", 0, false)},
      {R"({"id":"111111","port":0})", device("111111", "Pellox device", 0, false)},
      {R"({"id":"111111","port":18446744073709551615})",
       device("111111", "Pellox device", 65535, false)},
      {R"({"id":"111111","port":"7000"})", device("111111", "Pellox device", 7878, false)},
      {R"({"id":"111111","port":-1})", device("111111", "Pellox device", 7878, false)},
      {R"({"id":"111111","port":7000.5})", device("111111", "Pellox device", 7878, false)},
      {R"({"id":"111111","port":7000.0})", device("111111", "Pellox device", 7878, false)},
      {R"({"id":"111111","port":7e3})", device("111111", "Pellox device", 7878, false)},
      {R"({"id":"111111","port":null})", device("111111", "Pellox device", 7878, false)},
      // pw: true only for JSON true.
      {R"({"id":"111111","pw":false})", device("111111", "Pellox device", 7878, false)},
      {R"({"id":"111111","pw":1})", device("111111", "Pellox device", 7878, false)},
      {R"({"id":"111111","pw":"true"})", device("111111", "Pellox device", 7878, false)},
      // Other keys are ignored.
      {R"({"id":"111111","name":"Desk","os":"linux","ip":"1.1.1.1"})",
       device("111111", "Desk", 7878, false)},
      // Not one whole JSON object.
      {R"({"id":"111111","name":"Desk"} x)", std::nullopt},
      {R"({"id":"111111","name":"Desk"}{})", std::nullopt},
      {R"({"id":"111111","name":"Desk")", std::nullopt},
      {R"(["111111","Desk"])", std::nullopt},
      {R"("111111")", std::nullopt},
      {"", std::nullopt},
      {"hello", std::nullopt},
      {"{\"id\":\"111111\",\"name\":\"De\xffsk\"}", std::nullopt},
  };
}

TEST(DiscoveryAnnouncement, DatagramsAreReadAsTheTableSays) {
  for (const ParseCase& c : parse_table()) {
    const auto parsed = parse_announcement(c.datagram, "127.0.0.3");
    // Two empty optionals compare equal, so one check serves both ignored and accepted datagrams.
    // It does not stop the loop, so one run reports each failing row.
    EXPECT_EQ(parsed, c.device) << c.datagram;
  }
}

}  // namespace
}  // namespace pellox
