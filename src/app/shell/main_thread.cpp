#include "app/shell/main_thread.h"

#include <glib.h>

#include <memory>

namespace pellox {
namespace {

gboolean run_posted(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  guarded("main-thread task", [work] { (*work)(); });
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_main_thread(std::function<void()> work) {
  // Always a new source, even on the main thread itself, so posts keep their
  // order; GLib frees the function through free_posted.
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, owned.release(), free_posted);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void panic_from_exception(std::string_view where, std::exception_ptr fault) noexcept {
  std::string message = "exception on the main thread in " + std::string(where);
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& error) {
    message += ": ";
    message += error.what();
  } catch (...) {
  }
  panic(message);
}

}  // namespace pellox
