// Getting work onto the GTK main thread, and keeping exceptions out of GTK.
//
// post_to_main_thread may be called from any thread; the function runs once
// on the main loop's thread, in the order of the posts. guarded runs the body
// of a C callback: an exception that reaches it is a broken invariant of the
// main thread and takes the panic path (pellox_panic.log, exit 101).
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "app/panic.h"

namespace pellox {

void post_to_main_thread(std::function<void()> work);

[[noreturn]] void panic_from_exception(std::string_view where, std::exception_ptr fault) noexcept;

template <typename F>
auto guarded(std::string_view where, F&& body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    panic_from_exception(where, std::current_exception());
  }
}

}  // namespace pellox
