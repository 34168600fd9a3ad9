// Windows: the current user's Root store (which includes the machine's) is trusted beside the
// compiled-in roots. The bundle stays, because Windows fills its store on demand and a fresh
// machine may not yet hold a root that the bundle has.
#include "platform/tls_roots.hpp"

namespace lunvar::platform {

bool trust_system_roots() { return true; }

}  // namespace lunvar::platform
