// The last panic report (pellox_panic.log, written by the panic hook), offered
// to the page once. Page command; any thread.
#pragma once

#include <string>

namespace pellox {

// The panic log's text, deleting the file so the page sees it once; "" when
// there is none or it cannot be read.
std::string get_crash_report();

}  // namespace pellox
