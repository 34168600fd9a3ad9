// Which release a Linux launcher asks for: its executable, which replaces the running file.
#include "platform/handover.hpp"

namespace lunvar::platform {

UpdateTarget update_target() { return {HandoverKind::replace_file, {"linux-x86_64-appimage", "linux-x86_64"}}; }

}  // namespace lunvar::platform
