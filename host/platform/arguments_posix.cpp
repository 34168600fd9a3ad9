/*
 * Copies argv past its first entry; argc of 0 or 1 gives none.
 */
#include "platform/arguments.hpp"

namespace lunvar::platform {

std::vector<std::string> program_arguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

}  // namespace lunvar::platform
