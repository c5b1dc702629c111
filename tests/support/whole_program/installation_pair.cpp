/*
 * Runs two installations and a relay fake on one NetworkPair, and scripts the steps that connect
 * them. start() goes from the network to the relay, the installations and the X connections,
 * because each stage needs a path, address or display from an earlier one. The relay is served by
 * a thread of its own, and its pairing count is read by posting to that thread. The free functions
 * at the end work through the pages as a user would, and stop at the first step that fails.
 */
#include "support/whole_program/installation_pair.h"

#include <future>
#include <optional>
#include <thread>

#include <asio.hpp>

#include "fakes/relay_fake.h"

namespace pellox::test {

using namespace std::chrono_literals;

// The relay fake and the thread that serves it.
struct InstallationPair::Relay {
  // Declared first so that it is destroyed last: the work guard and the fake both refer to it.
  asio::io_context io;
  // Keeps io.run() from returning whenever the fake has nothing pending.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;
  std::unique_ptr<RelayFake> fake;

  // Destroys the fake on the thread that serves it, so none of its handlers can be running
  // meanwhile. The post comes before the guard is dropped, while run() is sure to be still there
  // to execute it. Without a thread, after an early failure in start(), plain member destruction
  // is enough.
  ~Relay() {
    if (!thread.joinable()) return;
    asio::post(io, [this] { fake.reset(); });
    work.reset();
    thread.join();
  }
};

std::expected<std::unique_ptr<InstallationPair>, std::string> InstallationPair::start(
    const InstallationPairOptions& options) {
  std::unique_ptr<InstallationPair> pair(new InstallationPair());
  pair->one_namespace_ = options.one_namespace;
  auto network = NetworkPair::create();
  if (!network) return std::unexpected(network.error());
  pair->network_ = std::move(*network);
  pair->relay_ = std::make_unique<Relay>();
  Relay& relay = *pair->relay_;
  {
    // The relay listens on A's side of the link, where both installations reach it.
    InNamespace in_a(pair->network_->path(NetworkPair::A));
    if (!in_a.entered()) return std::unexpected("cannot enter namespace a");
    // The listening socket stays in A's namespace after the guard ends, so the thread started
    // below can run in the test's own.
    relay.fake = std::make_unique<RelayFake>(relay.io, pair->network_->address(NetworkPair::A));
  }
  relay.work.emplace(relay.io.get_executor());
  relay.thread = std::thread([&relay] { relay.io.run(); });
  for (auto side : {NetworkPair::A, NetworkPair::B}) {
    const bool is_a = side == NetworkPair::A;
    // Only the namespace is shared in the one-namespace case; label, screen size and settings
    // still follow the side.
    const auto home = options.one_namespace ? NetworkPair::A : side;
    InstallationOptions installation;
    installation.label = is_a ? "a" : "b";
    installation.program = PELLOX_PROGRAM;
    installation.namespace_prefix = pair->network_->exec_prefix(home);
    installation.namespace_path = pair->network_->path(home);
    installation.width = is_a ? options.width_a : options.width_b;
    installation.height = is_a ? options.height_a : options.height_b;
    if (is_a) installation.monitors = options.monitors_a;
    Json settings = {{"relayAddr", relay.fake->address()},
                     {"deviceName", is_a ? "Alpha" : "Bravo"}};
    // The caller's keys win, one top-level key at a time: {"deviceName": "X"} in settings_b
    // replaces "Bravo" and leaves relayAddr alone. A nested object is replaced whole.
    settings.update(is_a ? options.settings_a : options.settings_b);
    installation.settings_json = settings.dump();
    auto started = Installation::start(installation);
    if (!started) return std::unexpected(installation.label + ": " + started.error());
    (is_a ? pair->a_ : pair->b_) = std::move(*started);
  }
  auto screen_a = pair->a_->open_screen();
  if (!screen_a) return std::unexpected(screen_a.error());
  pair->screen_a_ = std::move(*screen_a);
  auto screen_b = pair->b_->open_screen();
  if (!screen_b) return std::unexpected(screen_b.error());
  pair->screen_b_ = std::move(*screen_b);
  return pair;
}

InstallationPair::~InstallationPair() {
  // The X connections first: their servers go with the installations.
  screen_a_.reset();
  screen_b_.reset();
  a_.reset();
  b_.reset();
  // The network goes after everything that has sockets in its namespaces.
  relay_.reset();
  network_.reset();
}

// In the one-namespace case the traffic stays on loopback, so taking the veth link down does not
// cut it.
std::string InstallationPair::address_of_a() const {
  return one_namespace_ ? "127.0.0.1" : network_->address(NetworkPair::A);
}

// Reads the count on the relay's thread, so it needs no lock. The caller blocks until the answer
// is there, which keeps the captured reference valid; called on the relay's own thread it would
// wait forever.
std::size_t InstallationPair::relay_pairings() {
  std::promise<std::size_t> count;
  asio::post(relay_->io, [this, &count] { count.set_value(relay_->fake->pairings()); });
  return count.get_future().get();
}

std::expected<void, std::string> allow_connection(Installation& host) {
  if (auto asked = host.wait_for_text("Allow connection?", 20s); !asked) return asked;
  // This sentence belongs to the prompt just found, so a second is enough.
  if (auto said = host.wait_for_text("wants to connect to and control this device.", 1s); !said) {
    return said;
  }
  return host.click("Allow");
}

// Returns once the button is clicked, without waiting for a connection, so the caller can go on to
// answer the host's prompt.
std::expected<void, std::string> connect_by_address(Installation& viewer,
                                                    const std::string& address,
                                                    const std::string& password) {
  if (auto typed = viewer.type("Enter Pellox ID or IP address", address); !typed) return typed;
  if (auto typed = viewer.type("Password (if set)", password); !typed) return typed;
  // Disabled buttons are passed over, so the longer wait also covers the time until this one is
  // enabled.
  return viewer.click("Connect →", 30s);
}

std::expected<void, std::string> connect_by_id(Installation& viewer, const std::string& id,
                                               const std::string& pin) {
  if (auto clicked = viewer.click("Settings"); !clicked) return clicked;
  if (auto clicked = viewer.click("Connect as viewer"); !clicked) return clicked;
  if (auto clicked = viewer.click("Internet (ID)"); !clicked) return clicked;
  if (auto typed = viewer.type("Host Pellox ID", id); !typed) return typed;
  if (auto typed = viewer.type("PIN", pin); !typed) return typed;
  // Differs from the earlier "Connect as viewer" only in its capital V; the match is
  // case-sensitive, so the two must not be swapped.
  return viewer.click("Connect as Viewer");
}

// Compares the whole link, so a process whose file has since been replaced, shown with "
// (deleted)", does not match: after an update this finds the new program. Answers the first match,
// or -1, which must not reach kill(), where it stands for every process allowed.
pid_t program_pid(const std::filesystem::path& program) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Passes over names such as "self", which std::stoi below would throw on.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
    if (!error && exe == program) return static_cast<pid_t>(std::stoi(name));
  }
  return -1;
}

}  // namespace pellox::test
