// The main thread's task queue, as the bridge sees it: the shell's event loop in the
// launcher, a plain queue in lunvar-cli.
#pragma once

#include <functional>

namespace lunvar {

class MainLoop {
public:
    virtual ~MainLoop() = default;
    // Runs `task` on the main thread, after what is already queued. Callable from any thread.
    virtual void post(std::function<void()> task) = 0;
};

}  // namespace lunvar
