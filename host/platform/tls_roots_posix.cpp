// Linux: only the compiled-in roots. The distribution's bundle is what the build compiles in,
// so a second look at the system's files would add nothing but a dependence on the machine.
#include "platform/tls_roots.hpp"

namespace lunvar::platform {

bool trust_system_roots() { return false; }

}  // namespace lunvar::platform
