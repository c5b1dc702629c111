/*
 * Defines the window poll as a template that reads the X state once before any sleep and again
 * after each 100 ms, so callers must check the returned state themselves.
 */
#pragma once

#include <thread>

namespace pellox::test {

template <typename Predicate>
XWindowState wait_for_window(const std::string& title, Predicate predicate,
                             std::chrono::milliseconds timeout, const std::string& display) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  XWindowState state = window_state(title, display);
  while (!predicate(state) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    state = window_state(title, display);
  }
  return state;
}

}  // namespace pellox::test
