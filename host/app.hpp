// The launcher's start routine.
#pragma once

#include <string>
#include <vector>

namespace lunvar {

// Builds the application on this platform's shell and runs it until the window closes.
// Returns the exit status: 0 after a close, 101 when start-up fails.
int run_launcher(std::vector<std::string> args);

}  // namespace lunvar
