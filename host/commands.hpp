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
    // true: runs on the worker pool, beside any other call, so that a download asked for again
    // while it runs can join the running one; false: on the lane's one thread, in arrival order.
    // Neither runs on the main thread.
    bool on_worker;
    std::function<CommandResult(const AppHandle&, const std::vector<std::string>&)> run;
};

std::span<const HostCommand> host_commands();
const HostCommand* find_host_command(std::string_view name);

}  // namespace lunvar
