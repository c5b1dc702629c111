#include "app/engine.h"

#include <asio.hpp>

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "app/hosting_commands.h"
#include "app/viewer_commands.h"

namespace pellox {
namespace {

// Enough threads that a blocking step of one task (a capture preview, a file
// read) does not stall the links; few, since tasks rarely block.
unsigned runtime_thread_count(unsigned wanted) {
  if (wanted != 0) return wanted;
  return std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
}

}  // namespace

Runtime::Runtime(unsigned threads, std::shared_ptr<Logger> log)
    : log_(std::move(log)), work_(asio::make_work_guard(io_)) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  work_.reset();
  io_.stop();
  for (std::jthread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void Runtime::run() noexcept {
  pthread_setname_np(pthread_self(), "pellox-runtime");
  // A handler that throws must not end the thread: the others would carry
  // the whole runtime alone, and one more would stop it.
  for (;;) {
    try {
      io_.run();
      return;
    } catch (const std::exception& error) {
      log_->task_failed(std::string("[Pellox] runtime task failed: ") + error.what());
    } catch (...) {
      log_->task_failed("[Pellox] runtime task failed");
    }
  }
}

Engine::Engine(EngineOptions options)
    : input_simulator(std::move(options.input_device)),
      file_sends(options.log),
      log_(std::move(options.log)),
      parts_(std::move(options.parts)),
      commands_(command_table(*this)),
      runtime_(runtime_thread_count(options.runtime_threads), log_) {}

Engine::~Engine() { stop(); }

void Engine::stop() {
  if (stopped_.exchange(true)) return;
  // Links first: their sessions end, so no new watcher or sender starts and
  // the queues the senders wait on close.
  stop_viewer_link(*this);
  sharing_turns.count_stop();
  stop_hosting(*this);
  std::optional<StreamingSession> session;
  {
    const std::lock_guard lock(streaming_session.mutex);
    session = std::exchange(streaming_session.session, std::nullopt);
  }
  if (session) join_capture_thread(*session);
  clipboard_watchers.stop();
  file_sends.stop();
  discovery.stop.raise();
  directory->stop();
  runtime_.stop();
  // The starts still waiting go while the runtime's context still exists.
  sharing_turns.abandon();
}

}  // namespace pellox
