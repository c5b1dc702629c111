// The process's asynchronous runtime: one io_context run by a small pool of
// threads. Network tasks, link tasks and the page's task commands run on it.
//
// Started on first use, from any thread, and kept until the process ends
// (then stopped and its threads joined). Never call it from inside a static
// destructor.
#pragma once

#include <asio.hpp>

namespace pellox {

// The runtime's executor; starts the runtime on the first call.
asio::any_io_executor runtime_executor();

}  // namespace pellox
