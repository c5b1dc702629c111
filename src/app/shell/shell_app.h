// The desktop program's start-up and run: browser arguments, panic hook,
// application context on its own thread, single-instance guard, engine,
// window "main", tray, and the GTK event loop on the main thread until
// "Quit Pellox" or a restart.
#pragma once

namespace pellox {

inline constexpr const char* kAutomationSwitch = "--automation";

// Answers the process's exit code; a restart never returns.
int run(int argc, char** argv);

}  // namespace pellox
