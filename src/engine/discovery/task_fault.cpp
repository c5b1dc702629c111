/*
 * Turns the exception that ended a discovery task into one log line; a null pointer means it ended
 * normally.
 */
#include "engine/discovery/task_fault.h"

#include <string>

namespace pellox {

void DiscoveryTaskEnd::operator()(std::exception_ptr fault) const {
  if (!fault) return;
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    log->task_failed("[Pellox Discovery] " + task + " failed: " + e.what());
  } catch (...) {
    log->task_failed("[Pellox Discovery] " + task + " failed");
  }
}

}  // namespace pellox
