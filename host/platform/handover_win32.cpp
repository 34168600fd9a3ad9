// Which release a Windows launcher asks for: the installer of the kind its package recorded
// beside it, which replaces the launcher after it exits.
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/handover.hpp"

namespace lunvar::platform {

UpdateTarget update_target() {
    std::optional<std::string> record;
    if (const auto program = running_executable()) {
        // A record is a word; a larger file is not one of ours and counts as none.
        constexpr std::size_t kLimit = 64;
        if (auto text = read_whole_file(program->parent_path() / kInstallerKindFile, kLimit);
            text && text->size() < kLimit) {
            record = std::move(*text);
        }
    }
    return {HandoverKind::installer, windows_platform_keys(installer_kind(record))};
}

}  // namespace lunvar::platform
