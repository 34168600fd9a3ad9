// The one way the C++ tests run our command-line programs and read their JSON lines.
#include "support/cli_runner.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "support/support.hpp"

namespace lunvar::test {

CliRun run_cli(const std::string& program, const std::string& arguments, const std::string& environment) {
    TempDir out;
    const auto output = out / "stdout";
    const auto command =
        environment + shell_quote(program) + " " + arguments + " > " + shell_quote(output.string()) + " 2>&1";
    CliRun run{run_shell(command), {}};
    std::istringstream lines(read_file(output));
    for (std::string line; std::getline(lines, line);) {
        auto parsed = Json::parse(line, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << line;
        run.lines.push_back(std::move(parsed));
    }
    return run;
}

}  // namespace lunvar::test
