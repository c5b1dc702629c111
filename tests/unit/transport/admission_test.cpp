/*
 * Runs the admission decision for one peer against a fake directory, a page that records what it
 * is sent and a recording logger, and checks the verdict with everything said on the way. The
 * decision is a coroutine driven to its end on the test's thread, and its prompt is answered
 * through the shared pending consents, either from inside the page's emit or from a second thread.
 * A table covers how the sent password, the set password and the consent setting combine. The
 * later tests cover timeouts, repeated and late answers, stops and a prompt that loses its place.
 * Each also looks at what stays behind in the pending consents.
 */
#include "engine/transport/admission.h"

#include <asio.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "engine/transport/link_stop.h"
#include "fakes/directory_fake.h"
#include "fakes/recording_app_handle.h"
#include "fakes/recording_logger.h"

namespace pellox {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A page that answers each consent request the moment it is shown.
class ConsentPage : public RecordingAppHandle {
 public:
  // Runs inside emit, so an answer given here arrives before the decision can start to wait for
  // it. An empty function leaves the prompt unanswered.
  std::function<void(std::uint64_t request_id)> on_request;

  std::expected<void, std::string> emit(std::string_view name, std::string payload) override {
    // The id is read before the payload is moved into the base class, which leaves nothing
    // dependable to parse afterwards.
    std::optional<std::uint64_t> id;
    if (name == "connection-request") {
      id = nlohmann::json::parse(payload).at("request_id").get<std::uint64_t>();
    }
    auto emitted = RecordingAppHandle::emit(name, std::move(payload));
    // Called after the event is recorded, so that request_ids() already holds this id when the
    // callback runs.
    if (id && on_request) on_request(*id);
    return emitted;
  }

  std::vector<std::uint64_t> request_ids() const {
    std::vector<std::uint64_t> ids;
    for (const std::string& payload : payloads("connection-request")) {
      ids.push_back(nlohmann::json::parse(payload).at("request_id").get<std::uint64_t>());
    }
    return ids;
  }
};

// Drives one operation to its end on the calling thread. The run returns only when the context has
// no work left, and the future then hands over the result or rethrows what the coroutine threw.
template <typename T>
T run(asio::io_context& io, asio::awaitable<T> operation) {
  auto result = asio::co_spawn(io, std::move(operation), asio::use_future);
  // A context that has run out of work stays stopped, and run() would then return at once. Tests
  // that decide several times on the same io_ need this restart.
  io.restart();
  io.run();
  return result.get();
}

// Takes the mutex because a test may ask from a second thread while the decision changes the
// answers.
bool has_pending(PendingConsents& consents, std::uint64_t id) {
  std::lock_guard lock(consents.mutex);
  return consents.answers.contains(id);
}

std::vector<std::string> host_logs(const RecordingAppHandle& app) {
  std::vector<std::string> lines;
  for (const std::string& payload : app.payloads("host-log")) {
    lines.push_back(nlohmann::json::parse(payload).get<std::string>());
  }
  return lines;
}

enum class Directory { not_asked, valid, invalid };
// With none, no prompt may appear at all; with silent, one must appear but nobody answers it, so
// the decision ends by its timeout.
enum class Consent { none, allow, deny, silent };

struct AdmissionCase {
  const char* name;
  std::string sent;
  std::string unattended;
  bool ask_consent;
  Directory directory;
  Consent consent;
  bool admitted;
  std::vector<std::string> console;
  std::vector<std::string> logs;
};

// Log and console lines are compared as whole strings with this peer inside, so every test that
// uses them must decide for kPeer.
const std::string kPeer = "10.0.0.7:50123";
const std::string kChecking = "· 10.0.0.7:50123: checking organization admin password…";
const std::string kAdminLine = "[Pellox] 10.0.0.7:50123 admitted (org admin password — bypass)";
const std::string kAdminLog = "✓ 10.0.0.7:50123 connected with the organization admin password";
const std::string kUnattendedLine = "[Pellox] 10.0.0.7:50123 admitted (unattended — no prompt)";
const std::string kDeniedLine = "[Pellox] 10.0.0.7:50123 denied: wrong or missing password";
const std::string kDeniedLog =
    "✗ 10.0.0.7:50123 denied: wrong password (and not the org admin password — is this PC an "
    "APPROVED org member, in an org that has an admin password set?)";

class AdmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_check_->store_directory_base_url(directory_.base_url());
    settings_.directory_check = directory_check_;
    settings_.consents = consents_;
    settings_.device_id = [] { return std::string("123456789"); };
    settings_.directory.ca_file = directory_.ca_file();
    // The unanswered cases wait this long in full, so it is kept short; tests that need a prompt
    // to stay open set a longer one.
    settings_.consent_timeout = 300ms;
  }
  bool decide(std::string sent, ConsentPage& page) {
    const SecretText secret = SecretText::take(sent);
    return run(io_, decide_admission(kPeer, secret, settings_, page, *log_));
  }
  // Has the same name as the free function and hides it within the fixture, hence the qualified
  // call.
  bool has_pending(std::uint64_t id) { return pellox::has_pending(*consents_, id); }

  DirectoryFake directory_;
  std::shared_ptr<DirectoryCheck> directory_check_ = std::make_shared<DirectoryCheck>();
  std::shared_ptr<PendingConsents> consents_ = std::make_shared<PendingConsents>();
  std::shared_ptr<RecordingLogger> log_ = std::make_shared<RecordingLogger>();
  AdmissionSettings settings_;
  asio::io_context io_;
};

TEST_F(AdmissionTest, FollowsThePasswordDirectoryAndConsentRules) {
  // Expected order of the rules: a sent password that equals the set one needs no directory;
  // another non-empty one is put to the directory, and a valid answer admits without a prompt.
  // After a "no", a set password means refusal and an unset one leads to the prompt. For example,
  // "pw-and-more" against "pw" is no match, the directory is asked once and says no, and the
  // denial lines follow without a prompt.
  const AdmissionCase cases[] = {
      {"no password, none set, allowed",
       "",
       "",
       false,
       Directory::not_asked,
       Consent::allow,
       true,
       {},
       {}},
      {"no password, none set, denied",
       "",
       "",
       false,
       Directory::not_asked,
       Consent::deny,
       false,
       {},
       {}},
      {"no password, none set, unanswered",
       "",
       "",
       true,
       Directory::not_asked,
       Consent::silent,
       false,
       {},
       {}},
      {"no password, one set",
       "",
       "pw",
       false,
       Directory::not_asked,
       Consent::none,
       false,
       {kDeniedLine},
       {kDeniedLog}},
      {"no password, one set, consent asked",
       "",
       "pw",
       true,
       Directory::not_asked,
       Consent::none,
       false,
       {kDeniedLine},
       {kDeniedLog}},
      {"unattended password",
       "pw",
       "pw",
       false,
       Directory::not_asked,
       Consent::none,
       true,
       {kUnattendedLine},
       {}},
      {"unattended password, consent allowed",
       "pw",
       "pw",
       true,
       Directory::not_asked,
       Consent::allow,
       true,
       {},
       {}},
      {"unattended password, consent denied",
       "pw",
       "pw",
       true,
       Directory::not_asked,
       Consent::deny,
       false,
       {},
       {}},
      {"admin password instead of a set one",
       "org",
       "pw",
       false,
       Directory::valid,
       Consent::none,
       true,
       {kAdminLine},
       {kChecking, kAdminLog}},
      {"admin password skips the consent prompt",
       "org",
       "pw",
       true,
       Directory::valid,
       Consent::none,
       true,
       {kAdminLine},
       {kChecking, kAdminLog}},
      {"wrong password",
       "wrong",
       "pw",
       true,
       Directory::invalid,
       Consent::none,
       false,
       {kDeniedLine},
       {kChecking, kDeniedLog}},
      {"longer wrong password",
       "pw-and-more",
       "pw",
       false,
       Directory::invalid,
       Consent::none,
       false,
       {kDeniedLine},
       {kChecking, kDeniedLog}},
      {"admin password, none set",
       "org",
       "",
       false,
       Directory::valid,
       Consent::none,
       true,
       {kAdminLine},
       {kChecking, kAdminLog}},
      {"other password, none set, allowed",
       "x",
       "",
       false,
       Directory::invalid,
       Consent::allow,
       true,
       {},
       {kChecking}},
      {"other password, none set, denied",
       "x",
       "",
       false,
       Directory::invalid,
       Consent::deny,
       false,
       {},
       {kChecking}},
  };
  for (const AdmissionCase& c : cases) {
    SCOPED_TRACE(c.name);
    DirectoryAnswer answer;
    // The cases that expect no request get the "no" answer too; for them it is the request count
    // below that tells whether the directory was asked.
    answer.body = c.directory == Directory::valid ? R"({"valid":true})" : R"({"valid":false})";
    directory_.set_answer(answer);
    // The fake and the logger live through all the cases and keep adding up, so each case counts
    // only what came after its own start.
    const std::size_t asked_before = directory_.bodies().size();
    settings_.unattended_password = c.unattended;
    settings_.ask_consent = c.ask_consent;

    ConsentPage page;
    // A silent case falls through without an answer, and so does a case with none, where a prompt
    // would already break the count below.
    page.on_request = [&c, consents = consents_](std::uint64_t id) {
      if (c.consent == Consent::allow || c.consent == Consent::deny) {
        answer_connection_request(*consents, id, c.consent == Consent::allow);
      }
    };
    const std::size_t lines_before = log_->lines().size();
    const bool admitted = decide(c.sent, page);
    const std::vector<std::string> all = log_->lines();
    const std::vector<std::string> console(all.begin() + static_cast<std::ptrdiff_t>(lines_before),
                                           all.end());

    EXPECT_EQ(admitted, c.admitted);
    EXPECT_EQ(directory_.bodies().size() - asked_before,
              c.directory == Directory::not_asked ? 0u : 1u);
    // An expected prompt means exactly one request event and exactly one reveal of the app,
    // whatever the answer was.
    const bool prompted = c.consent != Consent::none;
    EXPECT_EQ(page.payloads("connection-request").size(), prompted ? 1u : 0u);
    EXPECT_EQ(page.reveal_count(), prompted ? 1 : 0);
    EXPECT_THAT(console, ElementsAreArray(c.console));
    EXPECT_THAT(host_logs(page), ElementsAreArray(c.logs));
    // Answered or timed out, no request may leave its entry in the pending consents.
    for (std::uint64_t id : page.request_ids()) EXPECT_FALSE(has_pending(id));
  }
}

TEST_F(AdmissionTest, WithoutADirectoryAWrongPasswordIsAnsweredWithoutAsking) {
  // The placeholder address of a build without a directory.
  directory_check_->store_directory_base_url("https://directory.pellox.invalid");
  settings_.unattended_password = "pw";
  ConsentPage page;
  EXPECT_FALSE(decide("wrong", page));
  // The refusal is the same as after a "no" from a directory, but the line about checking is
  // absent, since no check takes place.
  EXPECT_THAT(log_->lines(), ElementsAre(kDeniedLine));
  EXPECT_THAT(host_logs(page), ElementsAre(kDeniedLog));
  EXPECT_THAT(page.payloads("connection-request"), IsEmpty());
}

TEST_F(AdmissionTest, ConsentRequestNamesThePeerAndAFreshRequestId) {
  ConsentPage page;
  page.on_request = [consents = consents_](std::uint64_t id) {
    answer_connection_request(*consents, id, true);
  };
  ASSERT_TRUE(decide("", page));
  ASSERT_TRUE(decide("", page));
  const std::vector<std::uint64_t> ids = page.request_ids();
  ASSERT_EQ(ids.size(), 2u);
  // Ids grow by one for each prompt, also across separate decisions, because the counter lives in
  // the shared consents and not in the decision.
  EXPECT_EQ(ids[1], ids[0] + 1);
  // Compared as text, so the order of the keys and the id being a plain number count as well.
  EXPECT_EQ(page.payloads("connection-request")[0],
            R"({"peer":"10.0.0.7:50123","request_id":)" + std::to_string(ids[0]) + "}");
  EXPECT_THAT(page.events()[0].name, "connection-request");
}

TEST_F(AdmissionTest, AnswerFromAnotherThreadWhileThePromptWaits) {
  // Far longer than the other thread needs, so a true result comes from the answer and not from a
  // race with the timeout.
  settings_.consent_timeout = 10s;
  ConsentPage page;
  std::thread answering;
  page.on_request = [&answering, consents = consents_](std::uint64_t id) {
    answering = std::thread([id, consents] {
      while (!pellox::has_pending(*consents, id)) std::this_thread::yield();
      std::this_thread::sleep_for(20ms);
      answer_connection_request(*consents, id, true);
    });
  };
  EXPECT_TRUE(decide("", page));
  // The thread must be joined before it is destroyed, or the program would terminate.
  answering.join();
}

TEST_F(AdmissionTest, LateSecondAndUnknownAnswersChangeNothing) {
  ConsentPage page;
  EXPECT_FALSE(decide("", page));  // unanswered: times out
  const std::uint64_t timed_out = page.request_ids().at(0);
  EXPECT_FALSE(has_pending(timed_out));
  answer_connection_request(*consents_, timed_out, true);
  // An id 1000 beyond the next one to be given out cannot belong to any prompt so far.
  answer_connection_request(*consents_, consents_->next_consent_request_id.load() + 1000, true);

  // The first answer decides; the second finds nothing.
  page.on_request = [consents = consents_](std::uint64_t id) {
    // The answers contradict each other on purpose: a refusal as the result shows that the first
    // one counted and the later "yes" did not replace it.
    answer_connection_request(*consents, id, false);
    answer_connection_request(*consents, id, true);
  };
  EXPECT_FALSE(decide("", page));
  EXPECT_FALSE(has_pending(page.request_ids().at(1)));

  // Neither the late answer nor the unknown one may have created an entry, so the whole container
  // is empty and not just the ids seen here.
  std::lock_guard lock(consents_->mutex);
  EXPECT_THAT(consents_->answers, IsEmpty());
}

TEST_F(AdmissionTest, StopDuringThePromptRemovesThePendingEntry) {
  // Long enough that only the stop can end the decision early; the prompt itself is never
  // answered.
  settings_.consent_timeout = 30s;
  LinkStop stop;
  ConsentPage page;
  std::uint64_t request = 0;
  page.on_request = [&](std::uint64_t id) {
    request = id;
    // The entry is there before the page hears of the request, which is what lets a page answer at
    // once.
    EXPECT_TRUE(has_pending(id));
    stop.raise();
  };
  const SecretText none;
  // An empty optional means that the stop won and no verdict exists, which differs from a verdict
  // of false.
  const std::optional<bool> decided =
      run(io_, until_stopped(stop, decide_admission(kPeer, none, settings_, page, *log_)));
  EXPECT_FALSE(decided.has_value());
  // The id starts as 0, so this shows that the prompt was reached and the next check looks at a
  // real id.
  ASSERT_NE(request, 0u);
  EXPECT_FALSE(has_pending(request));
  answer_connection_request(*consents_, request, true);
  EXPECT_FALSE(has_pending(request));
}

TEST_F(AdmissionTest, StopDuringTheDirectoryCheckEndsTheDecisionSilently) {
  DirectoryAnswer slow;
  // The stop comes after 100 ms, well inside these 5 s, so it falls while the request is still
  // unanswered.
  slow.delay = 5s;
  directory_.set_answer(slow);
  // Whatever route the rules would take after a "no" from the directory: the
  // refusal, or the prompt.
  for (const std::string unattended : {"pw", ""}) {
    SCOPED_TRACE("unattended password: " + unattended);
    settings_.unattended_password = unattended;
    LinkStop stop;
    ConsentPage page;
    // The timer is on the same context as the decision, so it can fire only while run() drives
    // both. It is made anew in each round, as is the stop.
    asio::steady_timer raise_soon(io_, 100ms);
    raise_soon.async_wait([&stop](const asio::error_code&) { stop.raise(); });
    const SecretText org = SecretText::take(std::string("org"));
    const std::optional<bool> decided =
        run(io_, until_stopped(stop, decide_admission(kPeer, org, settings_, page, *log_)));
    EXPECT_FALSE(decided.has_value());
    // The line about checking proves that the decision had reached the directory; nothing may
    // follow it, neither a denial line nor a prompt.
    EXPECT_THAT(host_logs(page), ElementsAre(kChecking));
    EXPECT_THAT(page.payloads("connection-request"), IsEmpty());
    EXPECT_THAT(log_->lines(), IsEmpty());
  }
}

TEST_F(AdmissionTest, APromptWhosePlaceANewerRequestTakesEndsAsARefusal) {
  settings_.consent_timeout = 30s;
  // With a single place, any request from another address has to push out the one that is waiting.
  settings_.prompt_places = PromptPlaces::create(1);
  ConsentPage page;
  // Kept outside the callback so that the newer request still holds its place after the callback
  // has returned.
  std::optional<PromptPlaces::Lease> newer;
  LinkStop newer_replaced;
  std::uint64_t request = 0;
  page.on_request = [&](std::uint64_t id) {
    request = id;
    // A newer request from another address while this prompt waits.
    newer.emplace(settings_.prompt_places->take("10.0.0.8", newer_replaced));
  };
  int prompting = 0;
  const SecretText none;
  // Gives the decision the address under which it takes its place, and a callback that must run
  // exactly once for one prompt.
  AdmissionRequester requester{"10.0.0.7", [&] { ++prompting; }};
  // The result is a plain false and not an empty optional: losing the place refuses the request,
  // long before the 30 s are over.
  EXPECT_FALSE(run(io_, decide_admission(kPeer, none, settings_, page, *log_, requester)));
  EXPECT_EQ(prompting, 1);
  EXPECT_EQ(page.payloads("connection-request").size(), 1u);
  ASSERT_NE(request, 0u);
  EXPECT_FALSE(has_pending(request));
  // The newer request keeps its place when the older one ends, so its own stop stays down and one
  // place remains taken.
  EXPECT_FALSE(newer_replaced.is_raised());
  EXPECT_EQ(settings_.prompt_places->taken(), 1u);
  // The refused prompt's place went to the newer one and is not given back twice.
  newer.reset();
  EXPECT_EQ(settings_.prompt_places->taken(), 0u);
}

TEST(PasswordsEqualTest, ComparesEveryByteAndTheLength) {
  EXPECT_TRUE(passwords_equal("", ""));
  EXPECT_TRUE(passwords_equal("secret", "secret"));
  EXPECT_FALSE(passwords_equal("secret", "secreT"));
  EXPECT_FALSE(passwords_equal("secret", "secret "));
  EXPECT_FALSE(passwords_equal("", "x"));
  // The explicit length of 3 keeps the zero byte and what follows it. Built from plain C strings,
  // both views would end after "a" and be equal.
  EXPECT_FALSE(passwords_equal(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}

}  // namespace
}  // namespace pellox
