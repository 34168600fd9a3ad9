// What a started process's owner does the same way on every system: moves hand the process on,
// and the end of the owner releases it (release() is per system).
#include "platform/spawn.hpp"

namespace lunvar::platform {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : m_native(other.m_native) { other.m_native = kNone; }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        release();
        m_native = other.m_native;
        other.m_native = kNone;
    }
    return *this;
}

ChildProcess::~ChildProcess() { release(); }

}  // namespace lunvar::platform
