// Runs one of our command-line programs (lunvar-cli, or a copy of it) as an operator does, in a
// separate process, and reads back what it printed: one JSON value a line.
#pragma once

#include <string>
#include <vector>

#include "context.hpp"

namespace lunvar::test {

struct CliRun {
    int status;               // the exit status, as run_shell reports it
    std::vector<Json> lines;  // standard output and error, one parsed line each
};

// Runs `program` with `arguments` (already one /bin/sh command line, each word quoted as needed)
// and `environment` in front of it ("NAME=value " assignments, quoted). A line that is not JSON
// fails the calling test and is kept as a discarded value, so the line count still shows it.
[[nodiscard]] CliRun run_cli(const std::string& program, const std::string& arguments,
                             const std::string& environment = "");

}  // namespace lunvar::test
