#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include <asio.hpp>

#include "engine/secure/psk.h"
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
    config_.stop = LinkStop();
    address_ = "127.0.0.1:" + std::to_string(port);
    endpoint_ = {asio::ip::address_v4::loopback(), port};
    const std::size_t ready_before = listening_lines();
    auto listener = asio::co_spawn(pool_, host_listener(address_, config_, std::move(options)),
                                   asio::use_future);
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

  ScriptedViewer admitted_viewer() {
    const std::size_t counted = app_->payloads("viewers").size();
    auto viewer = ScriptedViewer::connect_secure(endpoint_);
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

TEST_F(HostListenerTest, ConnectionsBeyondTheWaitingLimitAreClosedWhileAnHonestViewerGetsIn) {
  HostListenerOptions options;
  options.waiting_slots = AdmissionSlots::create(MAX_WAITING_CONNECTIONS);
  const auto slots = options.waiting_slots;
  auto listener = start(free_port(), std::move(options));

  std::vector<ScriptedViewer> idle;
  for (std::size_t i = 0; i < MAX_WAITING_CONNECTIONS; ++i) {
    auto viewer = ScriptedViewer::connect(endpoint_);
    ASSERT_TRUE(viewer);
    idle.push_back(std::move(*viewer));
  }
  wait_until([&] { return slots->taken() == MAX_WAITING_CONNECTIONS; });
  for (int i = 0; i < 4; ++i) {
    auto extra = ScriptedViewer::connect(endpoint_);
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->wait_for_close(), "early eof");
  }
  EXPECT_EQ(slots->taken(), MAX_WAITING_CONNECTIONS);

  idle.front().close();
  wait_until([&] { return slots->taken() == MAX_WAITING_CONNECTIONS - 1; });
  ScriptedViewer honest = admitted_viewer();
  EXPECT_EQ(peer_ids().size(), 1u);
  EXPECT_EQ(slots->taken(), MAX_WAITING_CONNECTIONS - 1);

  stop(listener);
  for (std::size_t i = 1; i < idle.size(); ++i) EXPECT_EQ(idle[i].wait_for_close(), "early eof");
  wait_until([&] { return slots->taken() == 0; });
}

TEST_F(HostListenerTest, SilentConnectionsAreClosedAtTheCredentialsDeadline) {
  HostListenerOptions options;
  options.credentials_timeout = 200ms;
  auto listener = start(free_port(), std::move(options));
  auto silent = ScriptedViewer::connect(endpoint_);
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->wait_for_close(), "early eof");
  ScriptedViewer honest = admitted_viewer();
  stop(listener);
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
