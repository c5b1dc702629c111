/*
 * Parses with exceptions turned off, so broken text yields a discarded value, and checks the type
 * of `valid` before reading it.
 */
#include "engine/transport/directory_answer.h"

#include <nlohmann/json.hpp>

namespace pellox {

bool directory_answer_admits(std::string_view body) {
  const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return false;
  const auto valid = answer.find("valid");
  return valid != answer.end() && valid->is_boolean() && valid->get<bool>();
}

}  // namespace pellox
