// Scheduling of the host's own background threads.
#pragma once

namespace lunvar::platform {

// Lets the calling thread give way to the window's thread when the processor is busy: a long
// host command (unpacking a game) must never make the window stutter. On Linux, threads it
// starts afterwards inherit the lower priority; on Windows they do not. Best effort: a refusal
// changes nothing else.
void lower_current_thread_priority();

// Whether the calling thread has given way so (threads that work for it can follow suit: on
// Windows a new thread does not inherit its creator's priority).
[[nodiscard]] bool current_thread_gives_way();

}  // namespace lunvar::platform
