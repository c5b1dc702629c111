// A file on its way when the link is lost: two engines, one sharing a fake
// desktop through a relay fake and one viewing it through that relay, over
// real loopback sockets. The relay stops passing bytes half-way through a
// large file, then goes down, which cuts the link for both engines.
#include <asio.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/engine.h"
#include "app/host_link_setup.h"
#include "app/host_sink_slot.h"
#include "app/hosting_commands.h"
#include "app/transfer_commands.h"
#include "app/viewer_commands.h"
#include "fakes/fake_frame_feed.h"
#include "fakes/recording_app_handle.h"
#include "fakes/relay_fake.h"
#include "fakes/scripted_host.h"
#include "support/test_engine.h"
#include "support/user_dirs_sandbox.h"

namespace pellox {
namespace {

using namespace std::chrono_literals;

// Initialised at namespace scope, so the sandbox is registered during static initialisation,
// before a test body can construct an Engine. The large file and both received folders live under
// its root.
const auto* const kSandbox = testing::register_user_dirs_sandbox();

constexpr std::string_view kHostId = "123456789";

// Runs the task on the engine's own executor and blocks the calling thread on the future; get()
// rethrows what the task threw. The relay's io does not run meanwhile, so a task passed here must
// be able to end without an answer from the relay.
template <typename T>
T run_on_runtime(Engine& engine, asio::awaitable<T> task) {
  return asio::co_spawn(engine.executor(), std::move(task), asio::use_future).get();
}

// Parses the recorded payloads of one event name. A payload that is not JSON makes parse throw,
// which fails the test.
std::vector<nlohmann::json> events(const RecordingAppHandle& app, std::string_view name) {
  std::vector<nlohmann::json> out;
  for (const std::string& payload : app.payloads(name))
    out.push_back(nlohmann::json::parse(payload));
  return out;
}

// Takes the slot's mutex because the engine's threads work on the same slot while the test polls
// it. With no record in the slot the answer is false.
bool has_peers(Engine& engine) {
  const std::lock_guard lock(engine.host_sink.mutex);
  return engine.host_sink.record && engine.host_sink.record->sink->has_peers();
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    out.push_back(entry.path().filename().string());
  }
  return out;
}

// One engine of the pair: its page, and a received folder of its own.
struct Side {
  // Both cases of the test use the same two labels, so the folder is emptied first; a file left by
  // the first case would spoil the check for an empty folder in the second.
  explicit Side(const std::string& label) : received(kSandbox->sandbox->root() / label) {
    std::filesystem::remove_all(received);
    std::filesystem::create_directories(received);
  }
  ViewerLinkSetup link_setup() {
    LinkSetupParts parts;
    parts.open_clipboard = {};
    // Captures a copy of the path rather than this, so the callback does not depend on the Side
    // staying alive.
    parts.received_folder = [folder = received] {
      return std::expected<std::filesystem::path, std::string>(folder);
    };
    return make_link_setup(std::move(parts), engine.clipboard_watchers, engine.file_sends);
  }

  std::filesystem::path received;
  std::shared_ptr<RecordingAppHandle> app = std::make_shared<RecordingAppHandle>();
  // Declared last, hence destroyed first: the engine goes while the app handle and the folder path
  // still exist.
  Engine engine{test::test_engine_options()};
};

TEST(LostLinkTransfer, EndsTheTransferAsFailedOnBothPagesAndLeavesNoPartialFile) {
  struct Case {
    std::string name;
    bool host_sends = false;
  };
  const std::vector<Case> cases = {{"viewer to host", false}, {"host to viewer", true}};
  // Far more than the link holds in flight, so it cannot have arrived whole.
  const std::filesystem::path large = kSandbox->sandbox->root() / "large.bin";
  std::ofstream(large).close();
  // Extends the empty file to 4 GiB (2^32 bytes) without writing them; on a file system with
  // sparse files this costs hardly any disk space. The ull suffix matters, as shifting a 32-bit
  // int by 32 is undefined.
  std::filesystem::resize_file(large, 1ull << 32);

  for (const Case& c : cases) {
    // No thread runs this io_context. It advances only inside run_io_until, which is what lets the
    // test stop the relay's traffic at a chosen point.
    asio::io_context io;
    test::RelayFake relay(io);
    auto feed = test::FakeFrameFeed::create();
    feed->add_monitor({.handle = 7,
                       .name = "Fake",
                       .x = 0,
                       .y = 0,
                       .width = 64,
                       .height = 48,
                       .is_primary = true},
                      {20, 90, 200});
    Side host("host-received");
    Side viewer("viewer-received");

    HostingParts parts;
    // Short delays keep a retry well inside the 30 s limits used below.
    parts.relay_retry_delay = 50ms;
    parts.relay_reregister_delay = 50ms;
    parts.select_monitor = [](std::uint32_t) {};
    parts.device_id = [] { return std::string(kHostId); };
    parts.unattended_password = [] { return std::string("pw"); };
    // Consent is refused, so the viewer has to get in with the password; "pw" above is the one it
    // passes to connect_via_relay.
    parts.ask_consent = [] { return false; };
    parts.link_setup = host.link_setup();
    // Holding feed by shared pointer keeps it alive as long as the callback. The real desktop
    // environment is built first and its backend then replaced, so the frames come from the fake
    // monitor.
    parts.capture_environment = [feed, stream_params = host.engine.stream_params] {
      CaptureEnvironment environment =
          desktop_capture_environment(std::make_shared<RecordingLogger>(), stream_params);
      environment.backend = feed->backend();
      environment.open_pointer_source = {};
      return environment;
    };
    // The 7 is the handle given to the fake monitor above.
    auto shared = run_on_runtime(host.engine,
                                 start_streaming_session_relay(host.engine, 7, 30, relay.address(),
                                                               std::nullopt, host.app, parts));
    ASSERT_TRUE(shared.has_value()) << shared.error();
    // The host has to be waiting at the relay before the viewer dials, or there would be nobody to
    // pair it with.
    ASSERT_TRUE(test::run_io_until(
        io, [&] { return relay.waiting_hosts() == 1; }, 30s));

    ViewerSessionOptions options = default_viewer_session_options(viewer.engine);
    options.link_setup = viewer.link_setup();
    run_on_runtime(viewer.engine,
                   connect_via_relay(viewer.engine, relay.address(), std::string(kHostId), "pw",
                                     std::nullopt, viewer.app, options));
    // Both ends must show the link: the viewer by a video packet, the host by a counted peer. One
    // end alone could be ahead of the other.
    ASSERT_TRUE(test::run_io_until(
        io, [&] { return !viewer.app->payloads("video-packet").empty() && has_peers(host.engine); },
        30s))
        << c.name;

    Side& sender = c.host_sends ? host : viewer;
    Side& receiver = c.host_sends ? viewer : host;
    // This returns while the transfer is still open, since no byte can cross the relay until its
    // io runs in the wait below.
    ASSERT_TRUE(send_file(sender.engine, large, sender.app)) << c.name;
    // The relay passes bytes only while its io runs: once the receiver has
    // written a chunk, the transfer stands still half-way. Then the relay goes.
    ASSERT_TRUE(test::run_io_until(
        io, [&] { return !receiver.app->payloads("file-progress").empty(); }, 30s))
        << c.name;
    relay.stop();
    // Both ends notice; the sender's thread ends.
    EXPECT_TRUE(test::run_io_until(
        io,
        [&] {
          // All five conditions must hold in one poll. The connection-lost event is asked of the
          // viewer's page in both directions, while busy() concerns whichever engine sends.
          return !receiver.app->payloads("file-receive-failed").empty() &&
                 !sender.app->payloads("file-send-failed").empty() &&
                 !viewer.app->payloads("connection-lost").empty() && !has_peers(host.engine) &&
                 !sender.engine.file_sends.busy();
        },
        30s))
        << c.name;

    // The receiving page hears that the file is gone, and it is gone.
    const auto incoming = events(*receiver.app, "file-incoming");
    // An ASSERT, because the lines below read incoming[0].
    ASSERT_EQ(incoming.size(), 1u) << c.name;
    const std::uint64_t id = incoming[0]["id"];
    const std::filesystem::path partial = incoming[0]["path"].get<std::string>();
    // While it arrives, the file carries its own name plus ".part".
    EXPECT_EQ(partial, receiver.received / "large.bin.part") << c.name;
    EXPECT_EQ(events(*receiver.app, "file-receive-failed"),
              (std::vector<nlohmann::json>{{{"id", id},
                                            {"name", "large.bin"},
                                            {"error", "connection lost, partial file removed"}}}))
        << c.name;
    EXPECT_TRUE(receiver.app->payloads("file-received").empty()) << c.name;
    // An empty folder rules out both the partial file and one under the final name.
    EXPECT_TRUE(names_in(receiver.received).empty()) << c.name;

    // The sending page's row ends too.
    const auto started = events(*sender.app, "file-send-started");
    ASSERT_EQ(started.size(), 1u) << c.name;
    // Both pages know the transfer by the same id, so the two failure events can be matched.
    EXPECT_EQ(started[0]["id"], id) << c.name;
    EXPECT_EQ(events(*sender.app, "file-send-failed"),
              (std::vector<nlohmann::json>{
                  {{"id", id}, {"name", "large.bin"}, {"error", "connection lost"}}}))
        << c.name;
    // The transfer has one ending for the sender: failed, and neither sent nor cancelled besides.
    EXPECT_TRUE(sender.app->payloads("file-sent").empty()) << c.name;
    EXPECT_TRUE(sender.app->payloads("file-cancelled").empty()) << c.name;

    stop_viewer(viewer.engine);
    stop_streaming_session(host.engine);
  }
  std::filesystem::remove(large);
}

}  // namespace
}  // namespace pellox
