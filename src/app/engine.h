// One Pellox engine: everything the page commands work on, its asynchronous
// runtime and the threads it starts. The desktop program builds one and keeps
// it for its whole run; tests build their own, two in one process if they
// like, since nothing of it is shared.
//
// Contract for the shell:
//   Engine engine(EngineOptions{});            // any thread; starts the runtime
//   invoke_handler(engine, call, app, reply);  // main thread, one call at a time
//   engine.stop();                             // main thread; also the destructor
// After stop() nothing of the engine runs any more: every link, the capture
// thread, clipboard watchers, file senders, discovery and the runtime have
// ended and their threads are joined, in that order. Page calls after stop()
// are answered with an error. The `app` handles given to the calls must stay
// usable until stop() returns.
//
// The members keep the names of the slots they hold; each documents its own
// lock order (VIEWER_LINK before HOST_SINK; INPUT_SIMULATOR before
// MONITOR_ORIGIN; no other lock is held while another is taken).
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "app/active_monitor.h"
#include "app/command_table.h"
#include "app/host_sink_slot.h"
#include "app/input_simulator.h"
#include "app/monitor_origin.h"
#include "app/sharing_turns.h"
#include "app/streaming_session_slot.h"
#include "app/viewer_link_slot.h"
#include "engine/clipboard/clipboard_watcher.h"
#include "engine/core/logger.h"
#include "engine/core/stream_params.h"
#include "engine/discovery/lan_discovery.h"
#include "engine/file_transfer/file_sends.h"
#include "engine/transport/consent.h"
#include "engine/transport/directory_check.h"

namespace pellox {

struct EngineOptions {
  // Console lines; the console by default.
  std::shared_ptr<Logger> log = console_logger();
  // Threads of the runtime; 0: from the number of cores, 2 to 4.
  unsigned runtime_threads = 0;
  // What the command bodies build on: the desktop's by default. The sharing
  // host listens on parts.hosting.listen_port (HOST_PORT by default).
  CommandParts parts;
  // Creates the input device at the first injected event.
  InputDeviceFactory input_device = make_input_device;
};

// The asynchronous runtime: one io_context run by a small pool of threads
// ("pellox-runtime"). A handler that throws is logged and the thread goes on.
class Runtime {
 public:
  Runtime(unsigned threads, std::shared_ptr<Logger> log);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  asio::any_io_executor executor() { return io_.get_executor(); }
  // Ends every task and joins the threads; idempotent.
  void stop();

 private:
  void run() noexcept;

  std::shared_ptr<Logger> log_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::jthread> threads_;
};

class Engine {
 public:
  explicit Engine(EngineOptions options = {});
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  // Stops in a fixed order and joins every thread; idempotent.
  void stop();
  bool stopped() const { return stopped_.load(); }

  asio::any_io_executor executor() { return runtime_.executor(); }
  Logger& log() const { return *log_; }
  const std::shared_ptr<Logger>& logger() const { return log_; }
  const CommandParts& parts() const { return parts_; }
  const CommandTable& commands() const { return commands_; }

  HostSinkSlot host_sink;
  StreamingSessionSlot streaming_session;
  // The order of the starts and stops of sharing.
  SharingTurns sharing_turns;
  ViewerLinkSlot viewer_link;
  ActiveMonitorSlot active_monitor;
  MonitorOriginSlot monitor_origin;
  InputSimulatorSlot input_simulator;
  // REMOTE_ACTIVE, REMOTE_MAX_DIM, REMOTE_QUALITY, LOCAL_MAX_DIM.
  std::shared_ptr<StreamParams> stream_params = std::make_shared<StreamParams>();
  // PENDING_CONSENTS with NEXT_CONSENT_REQUEST_ID.
  std::shared_ptr<PendingConsents> pending_consents = std::make_shared<PendingConsents>();
  // DIRECTORY_BASE_URL and the admin check's workers.
  std::shared_ptr<DirectoryCheck> directory = std::make_shared<DirectoryCheck>();
  // DISCOVERY_SETTINGS, DISCOVERED_DEVICES, DISCOVERABLE, DISCOVERY_LISTENER_STARTED.
  LanDiscovery discovery;
  ClipboardWatchers clipboard_watchers;
  // NEXT_TRANSFER_ID, CANCELLED_SENDS and the sender threads.
  FileSends file_sends;

 private:
  std::shared_ptr<Logger> log_;
  CommandParts parts_;
  CommandTable commands_;
  std::atomic<bool> stopped_{false};
  // Last: its tasks reach every member above, so it goes first.
  Runtime runtime_;
};

}  // namespace pellox
