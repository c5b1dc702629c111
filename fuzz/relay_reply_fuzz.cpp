// Feeds arbitrary bytes to the reader of the relay's answer to a viewer. The
// verdict must follow from the JSON value alone: accepted exactly for an
// object whose `ok` is true; else its `error` string, else the fixed refusal;
// bytes that are not JSON fail with the reader's (non-empty) text.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/transport/relay_hello.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto verdict = pellox::check_relay_reply(bytes);
  const nlohmann::json value = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (value.is_discarded()) {
    if (verdict || verdict.error().empty()) std::abort();
    return 0;
  }
  const bool paired = value.is_object() && value.contains("ok") && value["ok"].is_boolean() &&
                      value["ok"].get<bool>();
  if (paired != verdict.has_value()) std::abort();
  if (paired) return 0;
  if (value.is_object() && value.contains("error") && value["error"].is_string()) {
    if (verdict.error() != value["error"].get<std::string>()) std::abort();
  } else if (verdict.error() != "relay rejected the connection") {
    std::abort();
  }
  return 0;
}
