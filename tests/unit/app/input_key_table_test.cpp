/*
 * Checks key_for_code against a full list of expected keys and a list of near misses. Each list
 * becomes its own group of parameterized tests, so a wrong entry fails under its own name and the
 * rest still run. A key is either a VirtualKey or a character, and no value means that the code
 * presses nothing.
 */
#include "app/input_key_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellox {
namespace {

struct KeyCase {
  std::string code;
  std::optional<KeyPress> expected;
};

// Builds the regular families with loops and appends the irregular names from a list.
std::vector<KeyCase> table_cases() {
  std::vector<KeyCase> cases;
  for (char c = 'A'; c <= 'Z'; ++c) {
    // Letters are expected in lower case: 'C' - 'A' + 'a' is 'c'. The cast to char32_t selects the
    // character form of the key.
    cases.push_back({std::string("Key") + c, static_cast<char32_t>(c - 'A' + 'a')});
  }
  for (char c = '0'; c <= '9'; ++c) {
    cases.push_back({std::string("Digit") + c, static_cast<char32_t>(c)});
    cases.push_back({std::string("Numpad") + c, static_cast<char32_t>(c)});
  }
  for (int n = 1; n <= 24; ++n) {
    // Function keys have consecutive values from 0x70, so F1 is 0x70 and F24 is 0x70 + 23 = 0x87.
    cases.push_back({"F" + std::to_string(n), static_cast<VirtualKey>(0x70 + n - 1)});
  }
  // Left and right modifiers share one key here, and MetaRight gives LeftMeta. Punctuation expects
  // the character without Shift.
  const std::vector<KeyCase> named = {
      {"Enter", VirtualKey::Return},
      {"NumpadEnter", VirtualKey::Return},
      {"Space", VirtualKey::Space},
      {"Tab", VirtualKey::Tab},
      {"Backspace", VirtualKey::Backspace},
      {"Escape", VirtualKey::Escape},
      {"Delete", VirtualKey::Delete},
      {"Insert", VirtualKey::Insert},
      {"Home", VirtualKey::Home},
      {"End", VirtualKey::End},
      {"PageUp", VirtualKey::PageUp},
      {"PageDown", VirtualKey::PageDown},
      {"ArrowUp", VirtualKey::Up},
      {"ArrowDown", VirtualKey::Down},
      {"ArrowLeft", VirtualKey::Left},
      {"ArrowRight", VirtualKey::Right},
      {"ShiftLeft", VirtualKey::Shift},
      {"ShiftRight", VirtualKey::Shift},
      {"ControlLeft", VirtualKey::Control},
      {"ControlRight", VirtualKey::Control},
      {"AltLeft", VirtualKey::Alt},
      {"AltRight", VirtualKey::Alt},
      {"MetaLeft", VirtualKey::LeftMeta},
      {"MetaRight", VirtualKey::LeftMeta},
      {"CapsLock", VirtualKey::CapsLock},
      {"NumLock", VirtualKey::NumLock},
      {"ScrollLock", VirtualKey::ScrollLock},
      {"PrintScreen", VirtualKey::PrintScreen},
      {"Pause", VirtualKey::Pause},
      {"ContextMenu", VirtualKey::Menu},
      {"IntlBackslash", VirtualKey::IsoBackslash},
      {"Backquote", U'`'},
      {"Minus", U'-'},
      {"Equal", U'='},
      {"Quote", U'\''},
      {"Comma", U','},
      {"Period", U'.'},
      {"Slash", U'/'},
      {"Semicolon", U';'},
      {"Backslash", U'\\'},
      {"BracketLeft", U'['},
      {"BracketRight", U']'},
      {"NumpadAdd", VirtualKey::KeypadAdd},
      {"NumpadSubtract", VirtualKey::KeypadSubtract},
      {"NumpadMultiply", VirtualKey::KeypadMultiply},
      {"NumpadDivide", VirtualKey::KeypadDivide},
      {"NumpadDecimal", VirtualKey::KeypadDecimal},
  };
  cases.insert(cases.end(), named.begin(), named.end());
  return cases;
}

// Codes outside the table press nothing, never a letter of their name.
std::vector<KeyCase> unmapped_cases() {
  // Several rows sit just outside a family: F0 and F25 on either side of the range, F012 with a
  // leading zero, and "Key" followed by something that isn't a letter.
  return {
      {"a", std::nullopt},
      {"A", std::nullopt},
      {"F25", std::nullopt},
      {"F0", std::nullopt},
      {"F012", std::nullopt},
      {"Fn", std::nullopt},
      {"keya", std::nullopt},
      {"IntlRo", std::nullopt},
      {"Numpad+", std::nullopt},
      {"Key~", std::nullopt},
      {"", std::nullopt},
      {"Key ", std::nullopt},
      {"Key\x7F", std::nullopt},
      {"Caf\xC3\xA9", std::nullopt},
      {"MediaPlayPause", std::nullopt},
  };
}

// GoogleTest accepts only ASCII letters, digits and underscores in these names and needs them to
// be unique. Other characters are dropped, and the index keeps equal remainders apart: "Key~" and
// "Key " become Case9_Key and Case11_Key.
std::string case_name(const ::testing::TestParamInfo<KeyCase>& info) {
  std::string name = "Case" + std::to_string(info.index) + "_";
  for (const char c : info.param.code) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) name += c;
  }
  return name;
}

class KeyTableTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyTableTest, CodeGivesItsKey) {
  EXPECT_EQ(key_for_code(GetParam().code), GetParam().expected) << "code " << GetParam().code;
}

INSTANTIATE_TEST_SUITE_P(Table, KeyTableTest, ::testing::ValuesIn(table_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Unmapped, KeyTableTest, ::testing::ValuesIn(unmapped_cases()), case_name);

// Both codes have a key in the table when spelled "Enter" and "ArrowUp".
TEST(KeyTable, CodesAreCaseSensitive) {
  EXPECT_EQ(key_for_code("enter"), std::nullopt);
  EXPECT_EQ(key_for_code("ARROWUP"), std::nullopt);
}

}  // namespace
}  // namespace pellox
