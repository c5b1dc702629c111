// Feeds arbitrary text to the reader of the page's input events. Both argument
// forms must agree on whether the text is an event, and on which event.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/transport/input_event_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ordered = nlohmann::ordered_json::parse(text, nullptr, false);
  if (ordered.is_discarded()) return 0;
  auto plain = nlohmann::json::parse(text, nullptr, false);
  auto from_ordered = pellox::input_event_arg(ordered);
  auto from_plain = pellox::input_event_arg(plain);
  if (from_ordered.has_value() != from_plain.has_value()) std::abort();
  if (from_ordered && *from_ordered != *from_plain) std::abort();
  if (!from_ordered && (from_ordered.error().empty() || from_plain.error().empty())) std::abort();
  return 0;
}
