#include "engine/discovery/task_fault.h"

#include <iostream>

namespace pellox {

void DiscoveryTaskEnd::operator()(std::exception_ptr fault) const {
  if (!fault) return;
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    std::cerr << "[Pellox Discovery] " << task << " failed: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "[Pellox Discovery] " << task << " failed" << std::endl;
  }
}

}  // namespace pellox
