// Which roots the host's HTTPS trusts beyond the bundle compiled into the build.
#pragma once

namespace lunvar::platform {

// True where the system keeps a root store that the player's own browser and the web view
// trust: there the host trusts it too, beside the compiled-in roots. Antivirus HTTPS scanning
// and company networks re-sign TLS with a root that lives only in that store, so without it the
// page reaches the file server while every download of the host is refused.
[[nodiscard]] bool trust_system_roots();

}  // namespace lunvar::platform
