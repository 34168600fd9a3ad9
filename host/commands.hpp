// The table of the eight host commands.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context.hpp"

namespace lunvar {

struct HostCommand {
    std::string_view name;
    std::vector<std::string_view> keys;  // the page keys, in decoding order
    bool on_worker;                      // runs on the worker pool instead of the main thread
    std::function<CommandResult(const AppHandle&, const std::vector<std::string>&)> run;
};

std::span<const HostCommand> host_commands();
const HostCommand* find_host_command(std::string_view name);

}  // namespace lunvar
