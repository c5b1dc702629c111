// The completion of the detached discovery tasks: a fault that escaped a
// task (which the tasks avoid: they take every network error as a code)
// becomes one error line instead of being lost.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "engine/core/logger.h"

namespace pellox {

struct DiscoveryTaskEnd {
  // "advertiser", "listener".
  std::string task;
  std::shared_ptr<Logger> log;
  void operator()(std::exception_ptr fault) const;
};

}  // namespace pellox
