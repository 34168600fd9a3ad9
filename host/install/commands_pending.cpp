// FIXME: placeholders until the installation commands land.
#include "install/commands.hpp"

namespace lunvar::install {

namespace {
// Turns a command's name into its failure: every command here returns this Portuguese error
// without looking at its arguments, so nothing is downloaded, unpacked, deleted or recorded. For
// read_local_version the text is "O comando read_local_version ainda não foi implementado."
CommandResult pending(std::string_view name) {
    return std::unexpected("O comando " + std::string(name) + " ainda não foi implementado.");
}
}  // namespace

CommandResult download_game_update(const AppHandle&, std::string_view, std::string_view, std::string_view) {
    return pending("download_game_update");
}
CommandResult extract_zip(std::string_view, std::string_view) { return pending("extract_zip"); }
CommandResult delete_game_folder(std::string_view) { return pending("delete_game_folder"); }
CommandResult read_local_version(const AppHandle&) { return pending("read_local_version"); }
CommandResult write_local_version(const AppHandle&, std::string_view, std::string_view) {
    return pending("write_local_version");
}

}  // namespace lunvar::install
