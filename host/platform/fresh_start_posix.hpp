// How the launcher starts a program that must not inherit its run-time state: the game, and
// the new launcher after a self-update.
#pragma once

#include <signal.h>
#include <spawn.h>

namespace lunvar::platform {

// A session of its own (a terminal's hang-up or Ctrl+C aimed at the launcher spares it, and it
// outlives the launcher's process group), default handling for every signal and none blocked:
// the launcher's ignored signals and blocked mask are its own business.
inline void set_fresh_start(posix_spawnattr_t& attr) {
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

}  // namespace lunvar::platform
