// The program's own arguments as UTF-8, whatever code page the system hands char** in.
#pragma once

#include <string>
#include <vector>

namespace lunvar::platform {

// The arguments after the program name, the one way every program of the launcher reads them.
// On Windows they are read from the wide command line, since argv holds them in the ANSI code
// page, which cannot spell every name.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace lunvar::platform
