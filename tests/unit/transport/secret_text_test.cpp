#include "engine/core/secret_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>

#include "engine/transport/admission.h"

namespace pellox {
namespace {

static_assert(!std::is_copy_constructible_v<SecretText>);
static_assert(!std::is_copy_assignable_v<SecretText>);
static_assert(std::is_nothrow_move_constructible_v<SecretText>);

bool all_zero(const char* bytes, std::size_t count) {
  return std::all_of(bytes, bytes + count, [](char c) { return c == 0; });
}

TEST(SecretTextTest, TakingWipesTheSourceWhetherShortOrLong) {
  // "pw" sits in the string's own short buffer; the long one on the heap.
  for (const std::string& text : {std::string("pw"), std::string(200, 'k')}) {
    SCOPED_TRACE(text.size());
    std::string source = text;
    const char* buffer = source.data();
    const SecretText secret = SecretText::take(source);
    EXPECT_EQ(secret.view(), text);
    EXPECT_TRUE(source.empty());
    // Clearing keeps the buffer: it is still the string's to read.
    ASSERT_EQ(source.data(), buffer);
    EXPECT_TRUE(all_zero(buffer, text.size()));
  }
}

TEST(SecretTextTest, WipingAStringClearsBytesPastItsLengthToo) {
  std::string text(40, 's');
  text.resize(3);
  const char* buffer = text.data();
  const std::size_t capacity = text.capacity();
  wipe_string(text);
  EXPECT_TRUE(text.empty());
  ASSERT_EQ(text.data(), buffer);
  EXPECT_TRUE(all_zero(buffer, capacity));
}

TEST(SecretTextTest, MovingHandsOverTheBufferWithoutACopy) {
  SecretText first = SecretText::take(std::string("ab"));
  const char* bytes = first.view().data();
  SecretText second = std::move(first);
  EXPECT_EQ(second.view().data(), bytes);
  EXPECT_EQ(second.view(), "ab");
  EXPECT_TRUE(first.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is defined
  SecretText third;
  third = std::move(second);
  EXPECT_EQ(third.view().data(), bytes);
  EXPECT_TRUE(second.empty());  // NOLINT(bugprone-use-after-move)
}

// The received password reaches the decision by reference, never as a copy.
static_assert(
    std::is_invocable_v<decltype(&decide_admission), std::string, const SecretText&,
                        const AdmissionSettings&, AppHandle&, Logger&, AdmissionRequester>);
static_assert(
    !std::is_invocable_v<decltype(&decide_admission), std::string, std::string,
                         const AdmissionSettings&, AppHandle&, Logger&, AdmissionRequester>);

}  // namespace
}  // namespace pellox
