// Engines for tests: each test builds its own, with a recording logger, so
// no state is shared between tests and the lines can be read back.
#pragma once

#include <memory>

#include "app/engine.h"
#include "fakes/recording_logger.h"

namespace pellox::test {

inline EngineOptions test_engine_options(
    std::shared_ptr<Logger> log = std::make_shared<RecordingLogger>()) {
  EngineOptions options;
  options.log = std::move(log);
  options.runtime_threads = 2;
  return options;
}

inline EngineOptions test_engine_options(
    CommandParts parts, std::shared_ptr<Logger> log = std::make_shared<RecordingLogger>()) {
  EngineOptions options = test_engine_options(std::move(log));
  options.parts = std::move(parts);
  return options;
}

}  // namespace pellox::test
