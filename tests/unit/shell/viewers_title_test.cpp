/*
 * Checks the title text built from a viewer count, and the reading of that count from an event
 * payload.
 */
#include "app/shell/viewers_title.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pellox {
namespace {

TEST(ViewersTitle, NamesTheConnectedViewersOnlyWhileThereAreAny) {
  struct Case {
    long long viewers;
    std::string title;
  };
  // Zero and negative counts leave the bare name; 1 takes the singular and 3 the plural.
  for (const Case& c :
       {Case{0, "pellox"}, Case{-1, "pellox"}, Case{1, "pellox \u2014 1 viewer connected"},
        Case{3, "pellox \u2014 3 viewers connected"}}) {
    EXPECT_EQ(viewers_title("pellox", c.viewers), c.title) << c.viewers;
  }
}

TEST(ViewersTitle, ReadsTheCountOfAViewersEvent) {
  EXPECT_EQ(viewers_in_payload("2"), std::optional<long long>(2));
  EXPECT_EQ(viewers_in_payload("0"), std::optional<long long>(0));
  // A quoted number, a fraction and broken JSON are each no count.
  EXPECT_EQ(viewers_in_payload("\"2\""), std::nullopt);
  EXPECT_EQ(viewers_in_payload("1.5"), std::nullopt);
  EXPECT_EQ(viewers_in_payload("{"), std::nullopt);
}

}  // namespace
}  // namespace pellox
