// Feeds arbitrary bytes to the reader of the directory's admin-check answer.
// Only a JSON object whose `valid` is the value true may admit; the verdict
// must not change when the same value is written out again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/transport/directory_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const bool admits = pellox::directory_answer_admits(body);
  const nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded()) {
    if (admits) std::abort();
    return 0;
  }
  const bool valid = value.is_object() && value.contains("valid") && value["valid"] == true;
  if (admits != valid) std::abort();
  if (pellox::directory_answer_admits(value.dump()) != admits) std::abort();
  return 0;
}
