/*
 * Gathers the embedded page files, icons and permissions into one AppContext, and refuses to build
 * it when a needed piece is absent. The threaded variant runs the same build on a larger stack and
 * turns exceptions into a ContextFailure.
 */
#include "app/shell/app_context.h"

#include <pthread.h>

#include <cstring>
#include <optional>
#include <stdexcept>

namespace pellox {
namespace {

std::span<const unsigned char> icon(std::string_view path) {
  for (const EmbeddedFile& file : embedded_icon_files()) {
    if (file.path == path) return file.data;
  }
  throw std::runtime_error("icon " + std::string(path) + " is not built in");
}

struct ContextThread {
  std::optional<AppContext> context;
  std::string failure;
};

// An exception must not leave a thread's start routine, as that would end the process; its text is
// kept for the joining thread instead.
void* context_thread_main(void* data) {
  auto* thread = static_cast<ContextThread*>(data);
  try {
    thread->context.emplace(build_app_context());
  } catch (const std::exception& error) {
    thread->failure = error.what();
  } catch (...) {
    thread->failure = "unknown exception";
  }
  return nullptr;
}

}  // namespace

AppContext build_app_context() {
  AppContext context{PageFiles(embedded_page_files()), icon("/32x32.png"), icon("/128x128.png"),
                     config::main_window_permissions()};
  // Serving the start page once here makes a build without it fail at start-up.
  if (context.page_files.count() == 0 || !context.page_files.serve("/index.html")) {
    throw std::runtime_error("the page's index.html is not built in");
  }
  return context;
}

std::expected<AppContext, ContextFailure> build_app_context_on_context_thread() {
  ContextThread thread;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t handle{};
  // The pthread calls return their error code rather than setting errno, so a refused stack size
  // skips creation and is reported the same way.
  if (error == 0) error = pthread_create(&handle, &attributes, context_thread_main, &thread);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    return std::unexpected(ContextFailure{
        true, std::string("unable to create thread with 8MiB stack: ") + std::strerror(error)});
  }
  // The new thread writes into this function's local ContextThread, so it must have ended before
  // that is read or goes out of scope.
  pthread_join(handle, nullptr);
  if (!thread.context) return std::unexpected(ContextFailure{false, std::move(thread.failure)});
  return std::move(*thread.context);
}

}  // namespace pellox
