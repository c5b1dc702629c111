#include "app/runtime.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

#include "engine/transport/host_log.h"

namespace pellox {
namespace {

// Enough threads that a blocking step of one task (a capture preview, a file
// read) does not stall the links; few, since tasks rarely block.
unsigned runtime_thread_count() { return std::clamp(std::thread::hardware_concurrency(), 2u, 4u); }

class Runtime {
 public:
  Runtime() : work_(asio::make_work_guard(io_)) {
    const unsigned count = runtime_thread_count();
    threads_.reserve(count);
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { run(); });
  }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime() {
    work_.reset();
    io_.stop();
    for (std::thread& thread : threads_) thread.join();
  }

  asio::any_io_executor executor() { return io_.get_executor(); }

 private:
  void run() noexcept {
    // A handler that throws must not end the thread: the others would carry
    // the whole runtime alone, and one more would stop it.
    for (;;) {
      try {
        io_.run();
        return;
      } catch (const std::exception& error) {
        print_error_line(std::string("[Pellox] runtime task failed: ") + error.what());
      } catch (...) {
        print_error_line("[Pellox] runtime task failed");
      }
    }
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace

asio::any_io_executor runtime_executor() {
  static Runtime runtime;
  return runtime.executor();
}

}  // namespace pellox
