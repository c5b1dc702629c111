#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include <asio.hpp>

#include <asio/experimental/as_tuple.hpp>
#include "engine/secure/connection_halves.h"
#include "engine/secure/psk.h"
#include "engine/secure/secure_channel.h"
#include "engine/transport/tcp_host_listener.h"
#include "fakes/recording_app_handle.h"
#include "fakes/recording_logger.h"
#include "fakes/scripted_viewer.h"

namespace pellox {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

std::vector<std::string> lines_starting(const std::vector<std::string>& lines,
                                        std::string_view prefix) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    if (line.starts_with(prefix)) found.push_back(line);
  }
  return found;
}

std::vector<std::string> host_logs(const RecordingAppHandle& app) {
  std::vector<std::string> lines;
  for (const std::string& payload : app.payloads("host-log")) {
    lines.push_back(nlohmann::json::parse(payload).get<std::string>());
  }
  return lines;
}

// A port nothing listens on (this test runs in a network namespace of its own).
std::uint16_t free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
  return probe.local_endpoint().port();
}

template <typename Predicate>
void wait_until(Predicate done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(done());
}

class HostListenerTest : public ::testing::Test {
 protected:
  HostListenerTest() {
    config_.app = app_;
    config_.log = log_;
    config_.keyframe_request = std::make_shared<std::atomic<bool>>(false);
    config_.peers = std::make_shared<PeerList>();
    config_.admission.unattended_password = "pw";
  }
  ~HostListenerTest() override {
    config_.stop.raise();
    pool_.join();
  }

  // Starts a listener on 127.0.0.1:`port` with a stop of its own.
  std::future<void> start(std::uint16_t port, HostListenerOptions options = {}) {
    return start_on(pool_, port, std::move(options));
  }

  // The same on a runtime of the test's own.
  std::future<void> start_on(asio::thread_pool& runtime, std::uint16_t port,
                             HostListenerOptions options = {}) {
    config_.stop = LinkStop();
    address_ = "127.0.0.1:" + std::to_string(port);
    endpoint_ = {asio::ip::address_v4::loopback(), port};
    const std::size_t ready_before = listening_lines();
    // On a strand of its own, as the link starter runs it: its accept and its
    // stop take turns.
    auto listener =
        asio::co_spawn(asio::make_strand(runtime),
                       host_listener(address_, config_, std::move(options)), asio::use_future);
    wait_until([&] { return listening_lines() > ready_before; });
    return listener;
  }

  std::size_t listening_lines() {
    std::size_t count = 0;
    for (const std::string& line : host_logs(*app_)) count += line.starts_with("hosting on ");
    return count;
  }

  void stop(std::future<void>& listener) {
    config_.stop.raise();
    ASSERT_EQ(listener.wait_for(10s), std::future_status::ready);
    listener.get();
  }

  ScriptedViewer admitted_viewer(std::optional<asio::ip::address> from = std::nullopt) {
    const std::size_t counted = app_->payloads("viewers").size();
    auto viewer = ScriptedViewer::connect_secure(endpoint_, from);
    EXPECT_TRUE(viewer) << viewer.error();
    EXPECT_TRUE(viewer->send(msg::Auth{.password = "pw"}));
    EXPECT_EQ(viewer->receive(), TransportMessage(msg::AuthResult{.accepted = true}));
    // The answer goes out just before the viewer joins the peer set.
    wait_until([&] { return app_->payloads("viewers").size() > counted; });
    return std::move(*viewer);
  }

  std::vector<std::uint64_t> peer_ids() {
    std::lock_guard lock(config_.peers->mutex);
    std::vector<std::uint64_t> ids;
    for (const PeerEntry& entry : config_.peers->entries) ids.push_back(entry.peer_id);
    return ids;
  }

  std::size_t session_ends() {
    std::size_t ends = 0;
    for (const std::string& line : host_logs(*app_)) {
      if (line.starts_with("connection denied") || line.starts_with("viewer link closed") ||
          line.starts_with("secure handshake failed")) {
        ++ends;
      }
    }
    return ends;
  }

  asio::thread_pool pool_{3};
  std::shared_ptr<RecordingAppHandle> app_ = std::make_shared<RecordingAppHandle>();
  std::shared_ptr<RecordingLogger> log_ = std::make_shared<RecordingLogger>();
  HostLinkConfig config_;
  std::string address_;
  asio::ip::tcp::endpoint endpoint_;
};

TEST_F(HostListenerTest, NumbersConnectionsFromZeroAndAgainAfterANewBindOnTheSamePort) {
  const std::uint16_t port = free_port();
  auto listener = start(port);
  ScriptedViewer first = admitted_viewer();
  ScriptedViewer second = admitted_viewer();
  EXPECT_THAT(peer_ids(), ElementsAre(0, 1));
  auto refused = ScriptedViewer::connect(endpoint_);
  ASSERT_TRUE(refused);
  const std::array<std::uint8_t, 5> other_label = {'o', 't', 'h', 'e', 'r'};
  EXPECT_FALSE(refused->handshake(derive_psk(other_label)));
  stop(listener);
  EXPECT_EQ(first.wait_for_close(), "early eof");
  EXPECT_EQ(second.wait_for_close(), "early eof");

  // The port is free again at once.
  listener = start(port);
  ScriptedViewer again = admitted_viewer();
  EXPECT_THAT(peer_ids(), ElementsAre(0));
  stop(listener);
  EXPECT_EQ(again.wait_for_close(), "early eof");
  pool_.wait();
  const std::vector<std::string> console = log_->info_lines();

  const std::vector<std::string> tcp = lines_starting(console, "[Pellox Tcp]");
  const std::string listening = "[Pellox Tcp] Host listening on " + address_;
  ASSERT_EQ(tcp.size(), 10u) << ::testing::PrintToString(tcp);
  EXPECT_EQ(tcp[0], listening);
  EXPECT_THAT(tcp[1], StartsWith("[Pellox Tcp] Viewer 0 connected: 127.0.0.1:"));
  EXPECT_THAT(tcp[2], StartsWith("[Pellox Tcp] Viewer 1 connected: 127.0.0.1:"));
  EXPECT_THAT(tcp[3], StartsWith("[Pellox Tcp] Viewer 2 connected: 127.0.0.1:"));
  // Sessions end on their own strands, so their last lines may trail the next bind.
  const auto second_bind = std::find(tcp.begin() + 4, tcp.end(), listening);
  ASSERT_NE(second_bind, tcp.end());
  EXPECT_NE(std::find_if(second_bind, tcp.end(),
                         [](const std::string& line) {
                           return line.starts_with("[Pellox Tcp] Viewer 0 connected: 127.0.0.1:");
                         }),
            tcp.end());
  std::vector<std::string> ended;
  for (auto it = tcp.begin() + 4; it != tcp.end(); ++it) {
    if (it != second_bind && it->find(" connected: ") == std::string::npos) ended.push_back(*it);
  }
  EXPECT_THAT(ended,
              ::testing::UnorderedElementsAre(StartsWith("[Pellox Tcp] Viewer 0 (127.0.0.1:"),
                                              StartsWith("[Pellox Tcp] Viewer 0 (127.0.0.1:"),
                                              StartsWith("[Pellox Tcp] Viewer 1 (127.0.0.1:"),
                                              StartsWith("[Pellox Tcp] Viewer 2 (127.0.0.1:")));
  for (const auto& line : ended) EXPECT_THAT(line, ::testing::EndsWith(") session ended"));
  EXPECT_EQ(host_logs(*app_).front(), "hosting on " + address_ + " — ready for connections");
}

TEST_F(HostListenerTest, PortInUseGivesTheBindFailureLinesAndNoListener) {
  asio::io_context io;
  asio::ip::tcp::acceptor taken(io, {asio::ip::address_v4::loopback(), 0});
  const std::uint16_t port = taken.local_endpoint().port();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  struct BindCase {
    std::string address;
    std::string error;
  };
  const BindCase cases[] = {{address, "Address already in use"},
                            {"no port here", "invalid socket address"}};
  for (const BindCase& c : cases) {
    const std::size_t before = log_->error_lines().size();
    auto listener = asio::co_spawn(pool_, host_listener(c.address, config_), asio::use_future);
    ASSERT_EQ(listener.wait_for(10s), std::future_status::ready);
    const std::vector<std::string> errors = log_->error_lines();
    EXPECT_THAT(std::vector(errors.begin() + static_cast<std::ptrdiff_t>(before), errors.end()),
                ElementsAre("[Pellox Tcp] bind " + c.address + " failed: " + c.error));
    EXPECT_EQ(host_logs(*app_).back(),
              "⚠ can't host on " + c.address + ": " + c.error +
                  " — is another Pellox already running? (check the tray / Task Manager)");
  }
  EXPECT_THAT(peer_ids(), IsEmpty());
}

// Connections that never start their handshake, from `from`, each accepted
// (its session has said "incoming connection") before this returns.
std::vector<asio::ip::tcp::socket> open_idle(asio::io_context& io,
                                             const asio::ip::tcp::endpoint& host,
                                             const asio::ip::address& from, std::size_t count,
                                             const std::function<std::size_t()>& sessions) {
  const std::size_t before = sessions();
  std::vector<asio::ip::tcp::socket> idle;
  for (std::size_t i = 0; i < count; ++i) {
    asio::ip::tcp::socket socket(io);
    socket.open(asio::ip::tcp::v4());
    socket.bind({from, 0});
    socket.connect(host);
    idle.push_back(std::move(socket));
  }
  wait_until([&] { return sessions() == before + count; });
  return idle;
}

// Whether the host has closed `socket` (read at most for `limit`).
bool closed_by_host(asio::ip::tcp::socket& socket, std::chrono::milliseconds limit = 5s) {
  pollfd entry{.fd = socket.native_handle(), .events = POLLIN, .revents = 0};
  if (::poll(&entry, 1, static_cast<int>(limit.count())) != 1) return false;
  std::array<char, 1> byte{};
  return ::recv(socket.native_handle(), byte.data(), byte.size(), MSG_DONTWAIT) == 0;
}

const asio::ip::address kOtherAddress = asio::ip::make_address("127.0.0.2");

// The console's drop lines: each one that names a connection, and the
// summaries' counts of the others.
struct DropLines {
  std::vector<std::string> single;
  std::vector<std::string> summaries;
  std::size_t counted = 0;  // every drop that these lines tell of
};

DropLines drop_lines(const std::vector<std::string>& errors) {
  static const std::regex summary(
      "\\[Pellox Tcp\\] ([0-9]+) more connections dropped in the last [0-9.]+ s: too many "
      "connections waiting for admission");
  DropLines lines;
  for (const std::string& line : errors) {
    std::smatch match;
    if (std::regex_match(line, match, summary)) {
      lines.summaries.push_back(line);
      lines.counted += std::stoul(match[1].str());
    } else if (line.starts_with("[Pellox Tcp] Viewer ") &&
               line.ends_with(") dropped: too many connections waiting for admission")) {
      lines.single.push_back(line);
      ++lines.counted;
    }
  }
  return lines;
}

TEST_F(HostListenerTest, IdleConnectionsFromOneAddressDoNotLockOutHonestViewers) {
  for (const std::size_t flood : {std::size_t{16}, std::size_t{500}}) {
    SCOPED_TRACE(flood);
    app_ = std::make_shared<RecordingAppHandle>();
    config_.app = app_;
    log_ = std::make_shared<RecordingLogger>();
    config_.log = log_;
    HostListenerOptions options;
    options.waiting_slots =
        WaitingConnections::create(kMaxWaitingConnections, kMaxWaitingPerAddress);
    // Long enough for the flood on a slow machine: only places change hands here.
    options.handshake_timeout = 60s;
    const auto slots = options.waiting_slots;
    auto listener = start(free_port(), std::move(options));
    const auto sessions = [&] {
      std::size_t count = 0;
      for (const std::string& line : host_logs(*app_)) count += line.starts_with("incoming ");
      return count;
    };

    asio::io_context io;
    const auto loopback = endpoint_.address();
    auto idle = open_idle(io, endpoint_, loopback, flood, sessions);
    EXPECT_EQ(slots->waiting_from(loopback), kMaxWaitingPerAddress);
    // The oldest gave up their places; the newest still wait in their handshake.
    for (std::size_t i = 0; i < flood - kMaxWaitingPerAddress; i += flood / 8) {
      EXPECT_TRUE(closed_by_host(idle[i])) << i;
    }
    EXPECT_FALSE(closed_by_host(idle.back(), 0ms));

    ScriptedViewer same_address = admitted_viewer();
    ScriptedViewer other_address = admitted_viewer(kOtherAddress);
    EXPECT_EQ(peer_ids().size(), 2u);
    stop(listener);
    const std::vector<std::string> errors = log_->error_lines();

    // Every drop told on the console (the honest viewer took one more idle
    // place): the first by name, the rest counted; one notice on the page.
    const DropLines dropped = drop_lines(errors);
    EXPECT_EQ(dropped.counted, flood - kMaxWaitingPerAddress + 1);
    EXPECT_THAT(dropped.single,
                ElementsAre("[Pellox Tcp] Viewer 0 (" + endpoint_label(idle[0].local_endpoint()) +
                            ") dropped: too many connections waiting for admission"));
    EXPECT_LT(dropped.summaries.size(), dropped.counted - 1);
    const std::vector<std::string> notices = lines_starting(host_logs(*app_), "⚠ ");
    EXPECT_THAT(notices, ElementsAre("⚠ too many connections waiting for admission — connections "
                                     "are being dropped (a flood on the network?)"));
    // Those that lost their places end without a word to the page.
    EXPECT_THAT(host_logs(*app_), ::testing::Not(Contains(StartsWith("secure handshake failed"))));
  }
}

TEST_F(HostListenerTest, FullListenerGivesTheOldestHandshakingPlaceToANewcomer) {
  HostListenerOptions options;
  options.waiting_slots = WaitingConnections::create(4, 4);
  options.drop_notice_interval = 0s;
  const auto slots = options.waiting_slots;
  auto listener = start(free_port(), std::move(options));
  const auto sessions = [&] { return app_->payloads("host-log").size(); };

  asio::io_context io;
  auto idle = open_idle(io, endpoint_, endpoint_.address(), 4, sessions);
  // Past its handshake: this one keeps its place.
  auto deciding = ScriptedViewer::connect_secure(endpoint_, kOtherAddress);
  ASSERT_TRUE(deciding) << deciding.error();
  EXPECT_TRUE(closed_by_host(idle[0]));
  ScriptedViewer newcomer = admitted_viewer(kOtherAddress);
  EXPECT_TRUE(closed_by_host(idle[1]));
  for (std::size_t i = 2; i < idle.size(); ++i) EXPECT_FALSE(closed_by_host(idle[i], 0ms)) << i;

  ASSERT_TRUE(deciding->send(msg::Auth{.password = "pw"}));
  EXPECT_EQ(deciding->receive(), TransportMessage(msg::AuthResult{.accepted = true}));
  wait_until([&] { return peer_ids().size() == 2; });
  // Every drop told the page: the notice interval is zero here.
  EXPECT_EQ(lines_starting(host_logs(*app_), "⚠ ").size(), 2u);
  stop(listener);
}

TEST_F(HostListenerTest, PlacesPastTheHandshakeAreTakenTooSoTheNewcomerGetsIn) {
  HostListenerOptions options;
  options.waiting_slots = WaitingConnections::create(kMaxWaitingConnections, 2);
  auto listener = start(free_port(), std::move(options));
  auto first = ScriptedViewer::connect_secure(endpoint_);
  auto second = ScriptedViewer::connect_secure(endpoint_);
  ASSERT_TRUE(first && second);
  // The host is past both handshakes once it says so.
  wait_until(
      [&] { return lines_starting(host_logs(*app_), "secure channel established").size() == 2; });
  ScriptedViewer third = admitted_viewer();
  // The one that waited longest lost its place; the other is still heard.
  EXPECT_EQ(first->wait_for_close(), "early eof");
  ASSERT_TRUE(second->send(msg::Auth{.password = "pw"}));
  EXPECT_EQ(second->receive(), TransportMessage(msg::AuthResult{.accepted = true}));
  stop(listener);
  pool_.wait();
  EXPECT_THAT(drop_lines(log_->error_lines()).single,
              ElementsAre(::testing::MatchesRegex(
                  "\\[Pellox Tcp\\] Viewer 0 \\(127\\.0\\.0\\.1:[0-9]+\\) dropped: too many "
                  "connections waiting for admission")));
}

TEST_F(HostListenerTest, DropsAreCountedOnTheConsoleOnceEveryInterval) {
  HostListenerOptions options;
  options.waiting_slots = WaitingConnections::create(kMaxWaitingConnections, kMaxWaitingPerAddress);
  options.handshake_timeout = 60s;
  options.drop_summary_interval = 300ms;
  auto listener = start(free_port(), std::move(options));
  const auto sessions = [&] { return lines_starting(host_logs(*app_), "incoming ").size(); };
  asio::io_context io;
  const std::size_t flood = 60;
  const std::size_t drops = flood - kMaxWaitingPerAddress;
  // Two bursts, the second after the first's run of drops has been told.
  auto first = open_idle(io, endpoint_, endpoint_.address(), flood / 2, sessions);
  wait_until([&] { return drop_lines(log_->error_lines()).counted == flood / 2 - 4; });
  const std::size_t lines_after_first = drop_lines(log_->error_lines()).single.size();
  auto second = open_idle(io, endpoint_, endpoint_.address(), flood / 2, sessions);
  // The timer tells the rest while the listener still runs.
  wait_until([&] { return drop_lines(log_->error_lines()).counted == drops; });
  const DropLines dropped = drop_lines(log_->error_lines());
  EXPECT_EQ(lines_after_first, 1u);
  // The first of each run by name, the rest only counted.
  EXPECT_LE(dropped.single.size(), 2u);
  EXPECT_GE(dropped.single.size(), 1u);
  EXPECT_FALSE(dropped.summaries.empty());
  // The page heard of it once (its own interval is a minute).
  EXPECT_EQ(lines_starting(host_logs(*app_), "⚠ ").size(), 1u);
  stop(listener);
  EXPECT_EQ(drop_lines(log_->error_lines()).counted, drops);
}

// How a flood's connections behave once connected.
enum class Flood {
  idle,            // never sends a byte
  half_handshake,  // a length and part of the first handshake frame
  silent_secure,   // the whole handshake, then nothing
};

// Keeps `count` connections of one kind open to the host from `addresses`
// in turn, dialling again as soon as the host closes one; on a thread of its
// own until it is dropped.
class FloodOfConnections {
 public:
  FloodOfConnections(asio::ip::tcp::endpoint host, Flood kind,
                     std::vector<asio::ip::address> addresses, std::size_t count)
      : host_(host), kind_(kind), addresses_(std::move(addresses)) {
    for (std::size_t i = 0; i < count; ++i) {
      asio::co_spawn(io_, keep_one(addresses_[i % addresses_.size()]), asio::detached);
    }
    thread_ = std::thread([this] { io_.run(); });
  }
  ~FloodOfConnections() {
    io_.stop();
    thread_.join();
  }
  std::size_t dialled() const { return dialled_.load(); }

 private:
  asio::awaitable<void> keep_one(asio::ip::address from) {
    for (;;) {
      asio::ip::tcp::socket socket(io_);
      asio::error_code error;
      socket.open(asio::ip::tcp::v4(), error);
      if (!error) socket.bind({from, 0}, error);
      if (error) co_return;
      auto [connect_error] =
          co_await socket.async_connect(host_, asio::experimental::as_tuple(asio::use_awaitable));
      ++dialled_;
      if (connect_error) continue;
      std::optional<SecureChannel> channel;
      if (kind_ == Flood::half_handshake) {
        const std::array<std::uint8_t, 6> part = {0, 0, 0, 32, 1, 2};
        co_await asio::async_write(socket, asio::buffer(part),
                                   asio::experimental::as_tuple(asio::use_awaitable));
      } else if (kind_ == Flood::silent_secure) {
        ConnectionHalves halves = split_connection(std::move(socket));
        auto secure =
            co_await initiate_secure_channel(std::move(halves.read), std::move(halves.write));
        if (!secure) continue;
        channel.emplace(std::move(*secure));
      }
      // Until the host lets go.
      asio::ip::tcp::socket& open = channel ? channel->reader.read_half().socket() : socket;
      std::array<std::uint8_t, 256> sink{};
      for (;;) {
        auto [read_error, n] = co_await open.async_read_some(
            asio::buffer(sink), asio::experimental::as_tuple(asio::use_awaitable));
        if (read_error) break;
      }
    }
  }

  asio::io_context io_;
  const asio::ip::tcp::endpoint host_;
  const Flood kind_;
  const std::vector<asio::ip::address> addresses_;
  std::atomic<std::size_t> dialled_{0};
  std::thread thread_;
};

std::vector<asio::ip::address> loopback_addresses(int first, int count) {
  std::vector<asio::ip::address> addresses;
  for (int i = 0; i < count; ++i) {
    addresses.push_back(asio::ip::make_address("127.0.0." + std::to_string(first + i)));
  }
  return addresses;
}

TEST_F(HostListenerTest, AnHonestViewerFromAnotherAddressGetsInWhateverAFloodDoes) {
  struct Case {
    const char* name;
    Flood kind;
    std::size_t connections;
  };
  // Each from eight addresses, redialling whatever the host closes.
  const Case cases[] = {
      {"idle", Flood::idle, 200},
      {"half handshake", Flood::half_handshake, 64},
      {"handshake done, then silent", Flood::silent_secure, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Places that the flood fills, so that they change hands.
    HostListenerOptions options;
    options.waiting_slots = WaitingConnections::create(32, kMaxWaitingPerAddress);
    auto listener = start(free_port(), std::move(options));
    {
      FloodOfConnections flood(endpoint_, c.kind, loopback_addresses(10, 8), c.connections);
      // Every place taken and changing hands before the viewer comes.
      wait_until([&] { return flood.dialled() > 64; });
      // Admitted (the helper checks the answer), twice over.
      std::vector<ScriptedViewer> honest;
      for (int attempt = 0; attempt < 2; ++attempt)
        honest.push_back(admitted_viewer(kOtherAddress));
    }
    stop(listener);
  }
}

TEST_F(HostListenerTest, WithoutAPasswordTheNewestRequestsReachThePrompt) {
  config_.admission.unattended_password = "";
  config_.admission.consent_timeout = 60s;
  auto listener = start(free_port());
  const auto requests = [&] {
    std::vector<std::pair<std::string, std::uint64_t>> found;
    for (const std::string& payload : app_->payloads("connection-request")) {
      const auto request = nlohmann::json::parse(payload);
      found.emplace_back(request["peer"].get<std::string>(),
                         request["request_id"].get<std::uint64_t>());
    }
    return found;
  };
  // Twenty that ask and wait, each from an address of its own.
  std::vector<ScriptedViewer> asking;
  for (const auto& from : loopback_addresses(10, 20)) {
    auto viewer = ScriptedViewer::connect_secure(endpoint_, from);
    ASSERT_TRUE(viewer) << viewer.error();
    ASSERT_TRUE(viewer->send(msg::Auth{.password = ""}));
    asking.push_back(std::move(*viewer));
    wait_until([&] { return requests().size() == asking.size(); });
  }
  auto honest = ScriptedViewer::connect_secure(endpoint_, kOtherAddress);
  ASSERT_TRUE(honest) << honest.error();
  ASSERT_TRUE(honest->send(msg::Auth{.password = ""}));
  wait_until([&] { return requests().size() == asking.size() + 1; });
  const auto [peer, request_id] = requests().back();
  EXPECT_THAT(peer, StartsWith(kOtherAddress.to_string() + ":"));
  answer_connection_request(*config_.admission.consents, request_id, true);
  EXPECT_EQ(honest->receive(), TransportMessage(msg::AuthResult{.accepted = true}));

  // The oldest lost their prompts to newer ones and were denied as usual;
  // the newest still wait for the host's user.
  const std::size_t kept = kMaxPendingPrompts - 1;
  for (std::size_t i = 0; i < asking.size() - kept; ++i) {
    EXPECT_EQ(asking[i].receive(), TransportMessage(msg::AuthResult{.accepted = false})) << i;
  }
  {
    std::lock_guard lock(config_.admission.consents->mutex);
    EXPECT_EQ(config_.admission.consents->answers.size(), kept);
  }
  stop(listener);
}

TEST_F(HostListenerTest, ASecondRequestFromOneAddressReplacesItsFirstPrompt) {
  config_.admission.unattended_password = "";
  config_.admission.consent_timeout = 60s;
  auto listener = start(free_port());
  auto first = ScriptedViewer::connect_secure(endpoint_, kOtherAddress);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->send(msg::Auth{.password = ""}));
  wait_until([&] { return app_->payloads("connection-request").size() == 1; });
  auto second = ScriptedViewer::connect_secure(endpoint_, kOtherAddress);
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(second->send(msg::Auth{.password = ""}));
  EXPECT_EQ(first->receive(), TransportMessage(msg::AuthResult{.accepted = false}));
  wait_until([&] { return app_->payloads("connection-request").size() == 2; });
  const auto request = nlohmann::json::parse(app_->payloads("connection-request").back());
  answer_connection_request(*config_.admission.consents, request["request_id"].get<std::uint64_t>(),
                            true);
  EXPECT_EQ(second->receive(), TransportMessage(msg::AuthResult{.accepted = true}));
  stop(listener);
}

TEST_F(HostListenerTest, HandshakeAndCredentialsHaveDeadlinesOfTheirOwn) {
  // Deadlines far apart, and far from the steps below, so that a busy
  // machine (a sanitizer build among parallel jobs) cannot blur which one
  // applied.
  HostListenerOptions options;
  options.handshake_timeout = 2s;
  options.credentials_timeout = 6s;
  auto listener = start(free_port(), std::move(options));

  // Silent from the start: closed at the handshake deadline, long before the
  // credentials' one.
  auto silent = ScriptedViewer::connect(endpoint_);
  ASSERT_TRUE(silent);
  const auto connected = std::chrono::steady_clock::now();
  EXPECT_EQ(silent->wait_for_close(10s), "early eof");
  EXPECT_LT(std::chrono::steady_clock::now() - connected, 6s);

  // A slow handshake still gets the whole credentials wait after it: the
  // credentials come after the handshake deadline has long passed.
  auto slow = ScriptedViewer::connect(endpoint_);
  ASSERT_TRUE(slow);
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(slow->handshake());
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(slow->send(msg::Auth{.password = "pw"}));
  EXPECT_EQ(slow->receive(), TransportMessage(msg::AuthResult{.accepted = true}));
  stop(listener);
  EXPECT_THAT(host_logs(*app_), Contains("secure handshake failed: handshake timed out"));
}

// The engine's stop raises the link's stop and ends its runtime right away,
// so a session may never act on the stop. Here the runtime ends first, so none
// does: what each session held still goes with the runtime's context, down to
// its socket and its place among the connections waiting for admission,
// whether it was admitted, silent or halfway through its handshake.
TEST_F(HostListenerTest, EveryConnectionClosesWhenTheRuntimeEndsBeforeItsSessionHeedsTheStop) {
  HostListenerOptions options;
  options.waiting_slots = WaitingConnections::create(kMaxWaitingConnections, kMaxWaitingPerAddress);
  const auto slots = options.waiting_slots;
  std::optional<ScriptedViewer> admitted, silent, halfway;
  {
    asio::thread_pool runtime(2);
    auto listener = start_on(runtime, free_port(), std::move(options));
    admitted = admitted_viewer();
    const auto sessions = [&] { return lines_starting(host_logs(*app_), "incoming ").size(); };
    auto connected = ScriptedViewer::connect(endpoint_);
    ASSERT_TRUE(connected) << connected.error();
    silent = std::move(*connected);
    connected = ScriptedViewer::connect(endpoint_);
    ASSERT_TRUE(connected) << connected.error();
    halfway = std::move(*connected);
    // A first handshake frame of 32 bytes, of which 8 come.
    const std::array<std::uint8_t, 12> part = {0, 0, 0, 32, 1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(halfway->send_raw(part));
    wait_until([&] { return sessions() == 3; });
    ASSERT_EQ(slots->waiting(), 2u);
    runtime.stop();
    config_.stop.raise();
    runtime.join();
  }
  // Reset when the host had not read all that came.
  const std::pair<const char*, ScriptedViewer*> viewers[] = {
      {"admitted", &*admitted}, {"silent", &*silent}, {"halfway", &*halfway}};
  for (const auto& [name, viewer] : viewers) {
    EXPECT_THAT(viewer->wait_for_close(2s),
                ::testing::AnyOf("early eof", "Connection reset by peer"))
        << name;
  }
  EXPECT_EQ(slots->waiting(), 0u);
}

TEST_F(HostListenerTest, AcceptGoesOnAfterRunningOutOfDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime itself needs descriptors while none are left";
#endif
  HostListenerOptions options;
  options.accept_retry_pause = 20ms;
  auto listener = start(free_port(), std::move(options));

  // No descriptor left for the accepted connection, which waits in the
  // backlog meanwhile; the connecting side has its descriptor already.
  asio::io_context raw_io;
  asio::ip::tcp::socket raw(raw_io);
  raw.open(asio::ip::tcp::v4());
  rlimit previous{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &previous), 0);
  const int lowest_free = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit scarce = previous;
  scarce.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &scarce), 0);
  asio::error_code connected;
  raw.connect(endpoint_, connected);
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &previous), 0);
  ASSERT_FALSE(connected) << connected.message();

  wait_until([&] { return app_->payloads("host-log").size() >= 2; });  // its session started
  ScriptedViewer honest = admitted_viewer();
  stop(listener);
  EXPECT_THAT(log_->error_lines(), Contains("[Pellox Tcp] accept failed: Too many open files"));
}

}  // namespace
}  // namespace pellox
