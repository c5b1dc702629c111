/*
 * Words the title that counts viewers, and reads that count from an event's JSON text.
 */
#include "app/shell/viewers_title.h"

#include <nlohmann/json.hpp>

namespace pellox {

std::string viewers_title(std::string_view base, long long viewers) {
  std::string title(base);
  if (viewers <= 0) return title;
  title +=
      " \u2014 " + std::to_string(viewers) + (viewers == 1 ? " viewer" : " viewers") + " connected";
  return title;
}

std::optional<long long> viewers_in_payload(std::string_view payload) {
  // Malformed text does not throw here but yields a discarded value, which the integer test
  // refuses.
  const auto json = nlohmann::json::parse(payload, nullptr, false);
  if (!json.is_number_integer()) return std::nullopt;
  return json.get<long long>();
}

}  // namespace pellox
