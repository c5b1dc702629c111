/*
 * Applies text and images received from the peer to a fake clipboard and checks both the clipboard
 * and the remembered fingerprint. Accepted content changes the two together, and refused content
 * leaves both as they were. The fingerprint does not depend on the write's success.
 */
#include "engine/clipboard/clipboard_apply.h"

#include <gtest/gtest.h>

#include "clipboard_test_images.h"
#include "engine/clipboard/clipboard_fingerprint.h"
#include "engine/clipboard/clipboard_limits.h"
#include "fakes/fake_clipboard.h"

namespace pellox {
namespace {

using test::FakeClipboard;

TEST(ClipboardApplyTest, PutsReceivedTextOnTheClipboardAndRemembersIt) {
  FakeClipboard clipboard;
  ClipboardFingerprint last;
  apply_remote_clipboard_text(clipboard, "héllo", last);
  EXPECT_EQ(clipboard.text(), "héllo");
  EXPECT_EQ(last.value, text_fingerprint("héllo"));
}

TEST(ClipboardApplyTest, IgnoresReceivedTextOutsideTheLimits) {
  // The two lengths just outside the accepted range: zero bytes and one byte over the maximum.
  for (const std::string& text : {std::string(), std::string(kMaxClipboardTextBytes + 1, 'x')}) {
    SCOPED_TRACE(text.size());
    FakeClipboard clipboard;
    clipboard.copy_text("local");
    ClipboardFingerprint last;
    // Clipboard and fingerprint start out matching, so a change to either one shows.
    last.value = text_fingerprint("local");
    apply_remote_clipboard_text(clipboard, text, last);
    EXPECT_EQ(clipboard.text(), "local");
    EXPECT_EQ(clipboard.writes(), 0);
    EXPECT_EQ(last.value, text_fingerprint("local"));
  }
}

TEST(ClipboardApplyTest, RemembersTheFingerprintEvenWhenTheWriteFails) {
  FakeClipboard clipboard;
  clipboard.set_failing(true);
  ClipboardFingerprint last;
  apply_remote_clipboard_text(clipboard, "lost", last);
  // The failed attempt is counted too, so 1 means the write was tried and not repeated.
  EXPECT_EQ(clipboard.writes(), 1);
  EXPECT_EQ(last.value, text_fingerprint("lost"));
}

TEST(ClipboardApplyTest, PutsAReceivedImageOnTheClipboardFingerprintedByItsPicture) {
  FakeClipboard clipboard;
  ClipboardFingerprint last;
  const RgbaImage image = test::opaque_image(3, 2, 21);
  const auto png = test::rgb_png(image);
  apply_remote_clipboard_image(clipboard, png, last);
  // The received file goes onto the clipboard byte for byte, while the fingerprint comes from the
  // decoded pixels.
  EXPECT_EQ(clipboard.png(), png);
  EXPECT_EQ(last.value, image_fingerprint(image));
}

TEST(ClipboardApplyTest, IgnoresReceivedImagesThatAreNotSafeToShow) {
  const auto good = *encode_clipboard_png(test::opaque_image(2, 2, 22));
  auto truncated = good;
  truncated.resize(45);  // the header and the start of the pixel data
  auto oversized = good;
  // Appends zeros to a complete PNG until it is one byte over the limit, so the picture at its
  // start is still whole.
  oversized.resize(kMaxClipboardPngBytes + 1);
  struct Case {
    std::string name;
    std::vector<std::uint8_t> png;
  };
  // The last case claims 3.6 billion pixels, 14.4 GB as RGBA, in a file of a few bytes.
  const std::vector<Case> cases = {
      {"not a PNG", {1, 2, 3, 4}},
      {"truncated", truncated},
      {"more bytes than allowed", oversized},
      {"decodes into too many pixels", test::png_claiming_size(good, 60'000, 60'000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClipboard clipboard;
    clipboard.copy_text("local");
    ClipboardFingerprint last;
    last.value = text_fingerprint("local");
    apply_remote_clipboard_image(clipboard, c.png, last);
    EXPECT_EQ(clipboard.writes(), 0);
    EXPECT_EQ(clipboard.text(), "local");
    EXPECT_EQ(last.value, text_fingerprint("local"));
  }
}

}  // namespace
}  // namespace pellox
