// Scheduling of the host's own background threads.
#pragma once

namespace lunvar::platform {

// Lets the calling thread give way to the window's thread when the processor is busy: a long
// host command (unpacking a game) must never make the window stutter. Threads it starts
// afterwards inherit the lower priority. Best effort: a refusal changes nothing else.
void lower_current_thread_priority();

}  // namespace lunvar::platform
