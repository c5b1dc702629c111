// The X11 clipboard service against other X clients: xclip, a second service, and a raw
// client that takes the clipboard and never answers.
// gtest first: Xlib's macros (None, Bool) would break its headers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/linux/x11_clipboard.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <random>
#include <thread>

#include "support/xvfb_server.h"
#include "xclip.h"

namespace pellox {
namespace {

using namespace std::chrono_literals;
using namespace test;

const auto* const kXvfb = test::register_xvfb_environment({});

// Each call makes a separate X client, so two services in one test really talk through the server.
// On failure the result is null.
std::shared_ptr<Clipboard> start_service(X11ClipboardOptions options = {}) {
  auto started = start_x11_clipboard(options);
  EXPECT_TRUE(started.has_value()) << started.error();
  return started.value_or(nullptr);
}

// Reads until `read` gives `expected`: the clipboard changes hands asynchronously.
template <typename Read, typename Value>
bool eventually_reads(Read read, const Value& expected) {
  // A failed read counts as "not yet", just like a different value. Only the time limit ends the
  // loop without success.
  const auto limit = std::chrono::steady_clock::now() + kWaitLimit;
  while (std::chrono::steady_clock::now() < limit) {
    auto got = read();
    if (got && *got == expected) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class X11ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(kXvfb->server(), nullptr); }
};

TEST_F(X11ClipboardTest, ReadsTextAnotherProgramCopied) {
  const std::string text = "grüße ✓ from xclip";
  // xclip owns the clipboard before the service starts, so a single read is enough and no change
  // of owner has to be awaited.
  XclipOwner xclip("UTF8_STRING", to_bytes(text));
  ASSERT_TRUE(xclip.owns());
  auto clipboard = start_service();
  auto got = clipboard->read_text();
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, text);
  auto image = clipboard->read_png();
  ASSERT_FALSE(image.has_value());
  // The owner is there but offers only text, which is a different error from an empty clipboard.
  EXPECT_EQ(image.error(), "the clipboard holds no image");
}

TEST_F(X11ClipboardTest, ReadsLatin1StringAsUtf8) {
  // STRING is Latin-1 by convention: 0xFC is ü and 0xDF is ß. Each becomes two bytes in UTF-8, so
  // five bytes come back as seven.
  XclipOwner xclip("STRING", Bytes{'g', 'r', 0xFC, 0xDF, 'e'});
  ASSERT_TRUE(xclip.owns());
  auto clipboard = start_service();
  auto got = clipboard->read_text();
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, "grüße");
}

TEST_F(X11ClipboardTest, RefusesTextThatIsNotUtf8) {
  // 0xFF cannot occur in UTF-8. The whole text is refused, not repaired or cut at the bad byte.
  XclipOwner xclip("UTF8_STRING", Bytes{'a', 0xFF, 'b'});
  ASSERT_TRUE(xclip.owns());
  auto clipboard = start_service();
  auto got = clipboard->read_text();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "the clipboard text is not valid UTF-8");
}

// One written string has to serve requesters with different encodings. For STRING it is converted
// to Latin-1: ö becomes 0xF6, ß becomes 0xDF, and the arrow, which Latin-1 lacks, becomes a
// question mark.
TEST_F(X11ClipboardTest, OffersWrittenTextUnderEveryTextTarget) {
  auto clipboard = start_service();
  const std::string text = "Größe → 42";
  ASSERT_TRUE(clipboard->write_text(text).has_value());
  struct Case {
    std::string target;
    Bytes expected;
  };
  const std::vector<Case> cases = {
      {"UTF8_STRING", to_bytes(text)},
      {"TEXT", to_bytes(text)},
      {"text/plain;charset=utf-8", to_bytes(text)},
      {"STRING", Bytes{'G', 'r', 0xF6, 0xDF, 'e', ' ', '?', ' ', '4', '2'}},
  };
  for (const auto& c : cases) {
    auto got = xclip_read(c.target);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, c.expected) << c.target;
  }
  auto targets = xclip_read("TARGETS");
  ASSERT_TRUE(targets.has_value()) << targets.error();
  const std::string listed(targets->begin(), targets->end());
  for (const char* name : {"TARGETS", "UTF8_STRING", "STRING", "TEXT", "text/plain;charset=utf-8"})
    EXPECT_THAT(listed, ::testing::HasSubstr(name));
  // A type the service does not hold must neither be listed nor delivered when a program asks for
  // it anyway.
  EXPECT_THAT(listed, ::testing::Not(::testing::HasSubstr("image/png")));
  EXPECT_FALSE(xclip_read("image/png").has_value());
}

TEST_F(X11ClipboardTest, ExchangesPngWithAnotherProgram) {
  auto clipboard = start_service();
  // Random bytes are no valid PNG: the service passes the content on without decoding it.
  const Bytes ours = random_bytes(5000, 1);
  ASSERT_TRUE(clipboard->write_png(ours).has_value());
  auto got = xclip_read("image/png");
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, ours);
  auto targets = xclip_read("TARGETS");
  ASSERT_TRUE(targets.has_value());
  EXPECT_THAT(std::string(targets->begin(), targets->end()), ::testing::HasSubstr("image/png"));
  // Writing an image replaces what was there, so no text is left to read.
  EXPECT_FALSE(clipboard->read_text().has_value());

  const Bytes theirs = random_bytes(7000, 2);
  XclipOwner xclip("image/png", theirs);
  ASSERT_TRUE(xclip.owns());
  // The service owned the clipboard until now and may answer from its own copy until it hears of
  // the new owner.
  EXPECT_TRUE(eventually_reads([&] { return clipboard->read_png(); }, theirs));
  // No retry is needed here, because the read above has already seen the new owner.
  auto text = clipboard->read_text();
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "the clipboard holds no text");
}

// Sizes beyond the core request limit travel in INCR pieces, in both directions.
TEST_F(X11ClipboardTest, TransfersLargeContentInPieces) {
  // 300 << 10 is 307,200 bytes, a little over the core limit of 262,140; 16 << 20 is 16,777,216
  // bytes and needs many pieces.
  for (const std::size_t size : {std::size_t{300} << 10, std::size_t{16} << 20}) {
    SCOPED_TRACE(size);
    // The size serves as the seed, so a failure can be repeated; size + 1 below gives different
    // data of the same length.
    const Bytes data = random_bytes(size, static_cast<std::uint32_t>(size));
    auto writer = start_service();
    // A second service is needed, as the writer would answer from its own copy and transfer
    // nothing.
    auto reader = start_service();
    ASSERT_TRUE(writer->write_png(data).has_value());
    auto got = reader->read_png();
    ASSERT_TRUE(got.has_value()) << got.error();
    // A plain comparison inside EXPECT_TRUE keeps a failure from printing megabytes of bytes.
    EXPECT_TRUE(*got == data);

    auto by_xclip = xclip_read("image/png");
    ASSERT_TRUE(by_xclip.has_value()) << by_xclip.error();
    EXPECT_TRUE(*by_xclip == data);

    const Bytes other = random_bytes(size, static_cast<std::uint32_t>(size) + 1);
    XclipOwner xclip("image/png", other);
    ASSERT_TRUE(xclip.owns());
    EXPECT_TRUE(eventually_reads([&] { return reader->read_png(); }, other));
  }
}

TEST_F(X11ClipboardTest, RefusesContentOverTheCap) {
  auto writer = start_service();
  // The cap applies to what this service reads; the writer keeps its default options and can offer
  // more.
  auto reader = start_service({.max_read_bytes = 100'000});
  // One piece, then INCR pieces.
  for (const std::size_t size : {std::size_t{150'000}, std::size_t{1} << 20}) {
    ASSERT_TRUE(writer->write_png(random_bytes(size, 3)).has_value());
    auto got = reader->read_png();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "the clipboard content is too large");
  }
  // The reader learns of the new owner from an event that may come after
  // the write returns; until then it answers what it read last.
  const Bytes small = random_bytes(90'000, 4);
  // Below the cap of 100,000 again: earlier refusals must not stop the reader from accepting later
  // content.
  ASSERT_TRUE(writer->write_png(small).has_value());
  EXPECT_TRUE(eventually_reads([&] { return reader->read_png(); }, small));
}

// The reads follow the writes directly, without retries: an owner knows its content at once and
// need not wait for an event. Each write also drops the other kind of content.
TEST_F(X11ClipboardTest, AnswersFromItsOwnCopyWhileItOwnsTheClipboard) {
  auto clipboard = start_service();
  ASSERT_TRUE(clipboard->write_text("mine").has_value());
  EXPECT_EQ(clipboard->read_text().value_or(""), "mine");
  EXPECT_FALSE(clipboard->read_png().has_value());
  ASSERT_TRUE(clipboard->write_png(Bytes{1, 2, 3}).has_value());
  EXPECT_EQ(clipboard->read_png().value_or(Bytes{}), (Bytes{1, 2, 3}));
  EXPECT_FALSE(clipboard->read_text().has_value());
}

TEST_F(X11ClipboardTest, LosesOwnershipWhenAnotherProgramCopies) {
  auto clipboard = start_service();
  auto other_service = start_service();
  ASSERT_TRUE(clipboard->write_text("ours").has_value());
  EXPECT_EQ(other_service->read_text().value_or(""), "ours");
  {
    // The scope matters: xclip ends with it, and the clipboard is left without an owner for the
    // second half of the test.
    XclipOwner xclip("UTF8_STRING", to_bytes("theirs"));
    ASSERT_TRUE(xclip.owns());
    // Each service hears of the new owner on its own connection, in its own time.
    EXPECT_TRUE(eventually_reads([&] { return clipboard->read_text(); }, std::string("theirs")));
    EXPECT_TRUE(
        eventually_reads([&] { return other_service->read_text(); }, std::string("theirs")));
    // Asks the server through a third client, so the new owner is confirmed without relying on
    // either service.
    EXPECT_EQ(xclip_read("UTF8_STRING").value_or(Bytes{}), to_bytes("theirs"));
  }
  // xclip has ended: nobody owns the clipboard, and nothing stale is answered.
  const auto limit = std::chrono::steady_clock::now() + kWaitLimit;
  std::expected<std::string, std::string> after = clipboard->read_text();
  // Goes on while the old text is still answered. The first error ends the loop, and it has to be
  // the one for an empty clipboard.
  while (after.has_value() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(10ms);
    after = clipboard->read_text();
  }
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error(), "the clipboard is empty");
}

TEST_F(X11ClipboardTest, SeesEachNewCopyOfTheSameProgram) {
  auto clipboard = start_service();
  // Target and program stay the same from round to round and only the text differs, so a service
  // that kept its first answer would fail in the second round.
  for (const std::string text : {"first", "second", "third"}) {
    XclipOwner xclip("UTF8_STRING", to_bytes(text));
    ASSERT_TRUE(xclip.owns());
    EXPECT_TRUE(eventually_reads([&] { return clipboard->read_text(); }, text));
  }
}

TEST_F(X11ClipboardTest, AnswersReadersOnManyThreadsAlike) {
  XclipOwner xclip("UTF8_STRING", to_bytes("shared"));
  ASSERT_TRUE(xclip.owns());
  auto clipboard = start_service();
  // Declared after `clipboard` and so destroyed before it. Futures from std::async wait for their
  // thread on destruction, so even after a failed assertion no thread uses a clipboard that is
  // gone.
  std::vector<std::future<std::expected<std::string, std::string>>> reads;
  for (int i = 0; i < 8; ++i)
    reads.push_back(std::async(std::launch::async, [&] { return clipboard->read_text(); }));
  for (auto& read : reads) {
    auto got = read.get();
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, "shared");
  }
}

TEST_F(X11ClipboardTest, GivesUpOnAnOwnerThatNeverAnswers) {
  // A client that takes the clipboard and never reads its events.
  Display* silent = XOpenDisplay(nullptr);
  ASSERT_NE(silent, nullptr);
  // The window is never mapped; it exists only because a selection has to be owned by a window.
  const Window window = XCreateSimpleWindow(silent, DefaultRootWindow(silent), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(silent, XInternAtom(silent, "CLIPBOARD", False), window, CurrentTime);
  // Makes sure the server has recorded the owner before the service starts and looks for one.
  XSync(silent, False);

  // A short timeout keeps the test quick; the read has to wait it out in full.
  auto clipboard = start_service({.read_timeout = 200ms});
  auto got = clipboard->read_text();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "the clipboard owner did not answer in time");
  // Closing the connection destroys the window, and the server then drops its ownership, so later
  // tests do not meet a silent owner.
  XCloseDisplay(silent);
}

TEST_F(X11ClipboardTest, SharesOneServiceForTheWholeProcess) {
  auto first = system_clipboard();
  auto second = system_clipboard();
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  // Compares the addresses: both calls must hand out the same object, not two services competing
  // for the clipboard.
  EXPECT_EQ(first->get(), second->get());
  ASSERT_TRUE((*first)->write_text("process-wide").has_value());
  EXPECT_EQ(xclip_read("UTF8_STRING").value_or(Bytes{}), to_bytes("process-wide"));
}

TEST_F(X11ClipboardTest, FailsCallsOnceTheServerIsGone) {
  // A server of its own, since stopping the shared one would break the other tests.
  auto doomed = test::XvfbServer::start({.width = 64, .height = 64, .depth = 24});
  ASSERT_TRUE(doomed.has_value()) << doomed.error();
  const std::string shared_display = ::getenv("DISPLAY");
  (*doomed)->export_display();
  // Started while DISPLAY names the doomed server. The service keeps that connection, so the
  // variable can be put back straight away, ahead of the assertions.
  auto clipboard = start_service();
  ::setenv("DISPLAY", shared_display.c_str(), 1);
  ASSERT_NE(clipboard, nullptr);
  ASSERT_TRUE(clipboard->write_text("before").has_value());
  (*doomed)->stop();
  // A write may still succeed before the service notices the loss. The lambda turns a failed write
  // into the value true, so eventually_reads can wait for the failure.
  EXPECT_TRUE(eventually_reads(
      [&] { return std::expected<bool, std::string>(!clipboard->write_text("after")); }, true));
  auto got = clipboard->read_text();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "the connection to the X server was lost");
  // Ended explicitly while the connection is dead: shutting down must not wait for a server that
  // no longer answers.
  clipboard.reset();
}

}  // namespace
}  // namespace pellox
