// What the LAN listener says about connections that lost their place among
// those waiting for admission. During a flood that is thousands a second, so
// the console hears of the first drop of a run at once and then, every
// `interval` while drops go on, one line with how many more there were; the
// page hears of drops at most every `notice_interval`.
//
// The listener notes drops from its strand; the summary's timer runs on the
// executor it is given. Dropping the object prints what is still untold.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <asio/any_io_executor.hpp>

#include "engine/core/app_handle.h"
#include "engine/core/logger.h"

namespace pellox {

class DropSummary {
 public:
  DropSummary(const asio::any_io_executor& executor, std::shared_ptr<AppHandle> app,
              std::shared_ptr<Logger> log, std::chrono::steady_clock::duration interval,
              std::chrono::steady_clock::duration notice_interval);
  DropSummary(const DropSummary&) = delete;
  DropSummary& operator=(const DropSummary&) = delete;
  ~DropSummary();

  // One drop; `line` is what the console shows when it opens a run.
  void note(const std::string& line);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace pellox
