/*
 * Checks how a password is put to the directory over HTTP and which answers count as a yes. Each
 * test points a DirectoryCheck at a local fake, runs one check to its end and then reads both the
 * verdict and the requests that the fake recorded. A false verdict alone does not tell a refused
 * answer from a request that was never sent, so many tests look at the recorded bodies too. The
 * address is state of the DirectoryCheck and must be stored before the check runs, while the time
 * limit and the authority file come with each call.
 */
#include "engine/transport/directory_check.h"

#include <asio.hpp>

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "fakes/directory_fake.h"

namespace pellox {
namespace {

using namespace std::chrono_literals;

// Each call has a context of its own, and run() returns only when the check is over, so the secret
// on this stack frame outlives the coroutine that refers to it.
bool run_check(
    DirectoryCheck& check, std::string password, DirectoryCheckOptions options,
    DeviceIdSource device_id = [] { return std::string("123456789"); }) {
  asio::io_context io;
  const SecretText secret = SecretText::take(password);
  auto verdict = asio::co_spawn(
      io, check.verify_admin_password(secret, std::move(device_id), std::move(options)),
      asio::use_future);
  io.run();
  return verdict.get();
}

class DirectoryCheckTest : public ::testing::Test {
 protected:
  // Does two things: stores the fake's address in the check and returns options that accept its
  // certificate. A test that needs other options must store the address itself.
  DirectoryCheckOptions trusting(const DirectoryFake& fake) {
    check.store_directory_base_url(fake.base_url());
    return DirectoryCheckOptions{.timeout = 8s, .ca_file = fake.ca_file()};
  }
  bool run_check(
      std::string password, DirectoryCheckOptions options,
      DeviceIdSource device_id = [] { return std::string("123456789"); }) {
    return pellox::run_check(check, std::move(password), std::move(options), std::move(device_id));
  }

  DirectoryCheck check;
};

DirectoryAnswer answer_with(int status, std::string body) {
  DirectoryAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

struct AnswerCase {
  const char* name;
  int status;
  std::string body;
  bool valid;
};

TEST_F(DirectoryCheckTest, OnlyTheJsonValueTrueOfValidAdmitsWhateverTheStatus) {
  // The status is ignored in both directions: 500 with the JSON value true admits, and 200 with
  // the text "true" or the number 1 does not. The last body does say true, but its padding of
  // 70000 bytes exceeds the limit of 65536, so it is refused.
  const AnswerCase cases[] = {
      {"valid true", 200, R"({"valid":true})", true},
      {"valid true with status 500", 500, R"({"valid":true,"error":"x"})", true},
      {"valid true with status 403", 403, R"({"valid":true})", true},
      {"valid false", 200, R"({"valid":false})", false},
      {"valid as the text true", 200, R"({"valid":"true"})", false},
      {"valid as a number", 200, R"({"valid":1})", false},
      {"valid missing", 200, R"({"ok":true})", false},
      {"an array", 200, R"([true])", false},
      {"not json", 200, "valid: true", false},
      {"empty body", 200, "", false},
      {"longer than 64 KiB", 200, R"({"valid":true,"pad":")" + std::string(70000, 'x') + R"("})",
       false},
  };
  DirectoryFake fake;
  const DirectoryCheckOptions options = trusting(fake);
  for (const AnswerCase& c : cases) {
    fake.set_answer(answer_with(c.status, c.body));
    EXPECT_EQ(run_check("org-secret", options), c.valid) << c.name;
  }
  // One request for each case shows that every false came from judging an answer and not from a
  // failed connection.
  EXPECT_EQ(fake.bodies().size(), std::size(cases));
}

TEST_F(DirectoryCheckTest, SendsExactlyThePasswordAndDeviceIdAsJson) {
  DirectoryFake fake;
  const DirectoryCheckOptions options = trusting(fake);
  EXPECT_TRUE(run_check("hunter2 \"quoted\"", options));
  ASSERT_EQ(fake.bodies().size(), 1u);
  // The quotes inside the password arrive escaped, so they cannot end the JSON string early.
  EXPECT_EQ(fake.bodies()[0], R"({"password":"hunter2 \"quoted\"","pellox_id":"123456789"})");
  EXPECT_EQ(fake.content_types()[0], "application/json");
}

TEST_F(DirectoryCheckTest, EmptyPasswordAnswersFalseWithoutARequest) {
  DirectoryFake fake;
  const DirectoryCheckOptions options = trusting(fake);
  EXPECT_FALSE(run_check("", options));
  EXPECT_TRUE(fake.bodies().empty());
}

TEST_F(DirectoryCheckTest, AnAddressUnderTheInvalidDomainIsNoDirectory) {
  // Only the last label of the host name decides. Case, a final dot, user info, port and path make
  // no difference, so "Directory.Pellox.INVALID./api" is no directory, while
  // "invalid.example.com/x.invalid" is one.
  const struct {
    const char* url;
    bool directory;
  } cases[] = {
      {"https://directory.pellox.invalid", false},
      {"https://Directory.Pellox.INVALID./api", false},
      {"https://admin:pw@dir.invalid:8443", false},
      {"https://invalid", false},
      {"https://directory.example.com", true},
      {"https://invalid.example.com/x.invalid", true},
      {"http://127.0.0.1:8090", true},
      {"https://[::1]:8443", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    check.store_directory_base_url(c.url);
    EXPECT_EQ(check.has_directory(), c.directory);
  }
}

TEST_F(DirectoryCheckTest, AnswerLaterThanTheTimeLimitAnswersFalse) {
  DirectoryFake fake;
  DirectoryCheckOptions options = trusting(fake);
  options.timeout = 300ms;
  DirectoryAnswer late;
  // Ten times the limit of 300 ms, so the answer cannot arrive in time even on a slow machine.
  late.delay = 3s;
  fake.set_answer(late);
  EXPECT_FALSE(run_check("org-secret", options));
}

// Writes its results through references, so the caller's variables must live until the context has
// run out. The time is taken from the shared starting point and therefore includes any waiting for
// other checks.
asio::awaitable<void> timed_check(DirectoryCheck& check, const SecretText& password,
                                  DirectoryCheckOptions options,
                                  std::chrono::steady_clock::time_point called, bool& valid,
                                  std::chrono::steady_clock::duration& took) {
  valid = co_await check.verify_admin_password(
      password, [] { return std::string("123456789"); }, std::move(options));
  took = std::chrono::steady_clock::now() - called;
}

TEST_F(DirectoryCheckTest, ChecksAtOnceEachEndAtTheirOwnLimitNotOneAfterAnother) {
  DirectoryFake fake;
  DirectoryCheckOptions options = trusting(fake);
  // Long enough for four TLS handshakes under a sanitizer to reach the fake.
  options.timeout = 2s;
  DirectoryAnswer late;
  late.delay = 10s;
  fake.set_answer(late);
  constexpr std::size_t kChecks = 4;
  const SecretText password = SecretText::take(std::string("org-secret"));
  // Starts as true, so a check that never wrote its verdict would fail the test instead of passing
  // as a refusal.
  bool valid[kChecks] = {true, true, true, true};
  std::chrono::steady_clock::duration took[kChecks] = {};
  asio::io_context io;
  const auto called = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < kChecks; ++i) {
    asio::co_spawn(io, timed_check(check, password, options, called, valid[i], took[i]),
                   asio::detached);
  }
  io.run();
  for (std::size_t i = 0; i < kChecks; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(valid[i]);
    // The limit is 2 s, so each check should end near that mark. Run one after another, the second
    // would end at about 4 s and the fourth at about 8 s, both past the upper bound.
    EXPECT_GE(took[i], 1900ms);
    // A check that waited for another would end a whole limit later.
    EXPECT_LT(took[i], 3400ms);
  }
  EXPECT_EQ(fake.bodies().size(), kChecks);
}

TEST_F(DirectoryCheckTest, RedirectIsNotFollowed) {
  DirectoryFake fake;
  const DirectoryCheckOptions options = trusting(fake);
  DirectoryAnswer redirect;
  redirect.redirect_to = "/redirected";
  fake.set_answer(redirect);
  EXPECT_FALSE(run_check("org-secret", options));
  // The first request was answered with the redirect, and the password was not sent on to the new
  // path.
  EXPECT_EQ(fake.bodies().size(), 1u);
  EXPECT_EQ(fake.redirected_requests(), 0);
}

TEST_F(DirectoryCheckTest, CertificateOfAnUntrustedAuthorityIsRefused) {
  DirectoryFake fake({.https = true, .untrusted_certificate = true});
  EXPECT_FALSE(run_check("org-secret", trusting(fake)));
  // The connection fails before any request is sent, so the password never reaches this server.
  EXPECT_TRUE(fake.bodies().empty());
}

TEST_F(DirectoryCheckTest, TestAuthorityIsNotTrustedThroughTheSystemStore) {
  DirectoryFake fake;
  check.store_directory_base_url(fake.base_url());
  // Default options name no authority file, so the fake's certificate has nothing to vouch for it
  // although the address is right.
  EXPECT_FALSE(run_check("org-secret", DirectoryCheckOptions{}));
  EXPECT_TRUE(fake.bodies().empty());
}

TEST_F(DirectoryCheckTest, PlainHttpIsUsedOnlyForLoopbackAddresses) {
  DirectoryFake fake({.https = false, .untrusted_certificate = false});
  check.store_directory_base_url(fake.base_url());
  EXPECT_TRUE(run_check("org-secret", {}));
  EXPECT_EQ(fake.bodies().size(), 1u);

  // Refused before any name lookup or connection.
  for (const char* base : {"http://directory.pellox.invalid", "ftp://127.0.0.1:1", "not a url"}) {
    check.store_directory_base_url(base);
    EXPECT_FALSE(run_check("org-secret", {})) << base;
  }
  // Still the one request from the loopback check above: none of the three addresses led to
  // another.
  EXPECT_EQ(fake.bodies().size(), 1u);
}

TEST_F(DirectoryCheckTest, DeviceIdIsReadOnlyWhenAPasswordIsChecked) {
  DirectoryFake fake;
  const DirectoryCheckOptions options = trusting(fake);
  int reads = 0;
  const DeviceIdSource counting = [&reads] {
    ++reads;
    return std::string("987654321");
  };
  // An empty password ends the check before the id source is called; the next check calls it
  // exactly once and sends what it returned.
  run_check("", options, counting);
  EXPECT_EQ(reads, 0);
  run_check("org-secret", options, counting);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(fake.bodies().at(0), R"({"password":"org-secret","pellox_id":"987654321"})");
}

struct StoreCase {
  const char* given;
  const char* stored;
};

TEST_F(DirectoryCheckTest, StoredAddressLosesBlanksAndTrailingSlashes) {
  // The cases share one check and build on each other. An input with nothing left after trimming
  // keeps the address stored before it, which is why the last four still give that of the third.
  // Unicode blanks such as the no-break space are trimmed as well.
  const StoreCase cases[] = {
      {"  https://dir.example.invalid//  ", "https://dir.example.invalid"},
      {"\u00a0\thttps://a.invalid/x/\u3000", "https://a.invalid/x"},
      {"https://b.invalid", "https://b.invalid"},
      {"   ", "https://b.invalid"},
      {"///", "https://b.invalid"},
      {" / ", "https://b.invalid"},
      {"", "https://b.invalid"},
  };
  for (const StoreCase& c : cases) {
    check.store_directory_base_url(c.given);
    EXPECT_EQ(check.directory_base_url(), c.stored) << '"' << c.given << '"';
  }
}

TEST(DirectoryBaseUrlTest, StartsWithTheBuiltInAddressInEveryEngine) {
  DirectoryCheck first;
  // The address belongs to the object, so changing it in one leaves the other at its starting
  // value.
  first.store_directory_base_url("https://changed.invalid");
  const DirectoryCheck second;
  EXPECT_EQ(first.directory_base_url(), "https://changed.invalid");
  EXPECT_EQ(second.directory_base_url(), "https://directory.pellox.invalid");
}

}  // namespace
}  // namespace pellox
