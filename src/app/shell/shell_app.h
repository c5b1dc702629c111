// The desktop program's start-up and run: browser arguments, panic hook,
// application context on its own thread, single-instance guard, engine,
// window "main", tray, and the GTK event loop on the main thread until
// "Quit Pellox" or a restart.
#pragma once

namespace pellox {

// Opens the program to WebDriver and its test hooks; taken only by the
// program built with the test hooks (the tests' build). The program as it
// ships ends at once with kRefusedSwitchExitCode, saying so.
inline constexpr const char* kAutomationSwitch = "--automation";
inline constexpr const char* kAutomationRefused =
    "[Pellox] --automation is a test switch: this build has no test hooks";
inline constexpr int kRefusedSwitchExitCode = 2;

// Answers the process's exit code; a restart never returns.
int run(int argc, char** argv);

}  // namespace pellox
