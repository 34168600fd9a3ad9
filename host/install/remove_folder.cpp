// delete_game_folder: the old game folder goes before a new archive is unpacked.
#include "install/commands.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace lunvar::install {

CommandResult delete_game_folder(std::string_view path) {
    const auto failed = [&](std::string_view error) {
        return std::unexpected("Falha ao deletar '" + std::string(path) + "': " + std::string(error));
    };
    // A NUL would end the path early and remove another folder than the one named.
    if (path.find('\0') != std::string_view::npos) return failed(platform::kNulInPathText);
    // The metadata is read for the very path that is then removed: how the path is spelt ("cliente/",
    // "cliente/.") never turns a link into the folder it points to.
    const auto folder = platform::removal_form(platform::path_from_utf8(path));
    // Whatever keeps the metadata from being read (absent, broken link, no access to the parent)
    // counts as nothing there: a first installation passes through unharmed.
    const auto kind = platform::path_kind(folder);
    if (!kind) return Json(nullptr);
    if (*kind != platform::PathKind::folder) {
        return std::unexpected("O caminho '" + std::string(path) + "' não é um diretório.");
    }
    if (auto removed = platform::remove_tree(folder); !removed) {
        return failed(removed.error());
    }
    return Json(nullptr);
}

}  // namespace lunvar::install
