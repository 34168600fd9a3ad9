// delete_game_folder: the old game folder goes before a new archive is unpacked.
#include "install/commands.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace lunvar::install {

CommandResult delete_game_folder(std::string_view path) {
    const auto folder = platform::path_from_utf8(path);
    // Whatever keeps the metadata from being read (absent, broken link, no access to the parent)
    // counts as nothing there: a first installation passes through unharmed.
    const auto kind = platform::path_kind(folder);
    if (!kind) return Json(nullptr);
    if (*kind != platform::PathKind::Folder) {
        return std::unexpected("O caminho '" + std::string(path) + "' não é um diretório.");
    }
    if (auto removed = platform::remove_tree(folder); !removed) {
        return std::unexpected("Falha ao deletar '" + std::string(path) + "': " + removed.error());
    }
    return Json(nullptr);
}

}  // namespace lunvar::install
