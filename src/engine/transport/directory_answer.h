// How the directory service's answer to an admin-password check is read. A
// pure function of the answer's body, safe on any thread.
#pragma once

#include <string_view>

namespace pellox {

// True only when `body` is one JSON object whose member `valid` is the JSON
// value true; anything else (not JSON, another value, `valid` missing or of
// another type) is a no.
bool directory_answer_admits(std::string_view body);

}  // namespace pellox
