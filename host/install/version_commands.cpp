// read_local_version / write_local_version: version.json in the application's local data folder,
// resolved anew on every call.
#include "install/commands.hpp"
#include "install/version_record.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "text/text.hpp"

namespace lunvar::install {

namespace {

constexpr std::string_view kRecordName = "version.json";

std::expected<std::filesystem::path, std::string> record_path() {
    auto folder = platform::app_local_data();
    if (!folder) return std::unexpected("Falha ao resolver diretório de dados: " + folder.error());
    return *folder / std::string(kRecordName);
}

}  // namespace

CommandResult read_local_version(const AppHandle&) {
    auto path = record_path();
    if (!path) return std::unexpected(path.error());
    // No readable metadata means no record: the launcher behaves as if no game were installed.
    if (!platform::path_kind(*path)) return Json(nullptr);
    // One byte beyond the bound is enough for the reader to refuse an oversized record.
    auto text = platform::read_whole_file(*path, kMaxVersionRecordBytes + 1);
    if (!text) return std::unexpected("Falha ao ler version.json: " + text.error());
    if (!text::is_utf8(*text))
        return std::unexpected(std::string("Falha ao ler version.json: stream did not contain valid UTF-8"));
    auto record = parse_version_record(*text);
    if (!record) return std::unexpected("version.json corrompido ou formato inválido: " + record.error());
    return version_record_json(*record);
}

CommandResult write_local_version(const AppHandle&, std::string_view version, std::string_view hash_sha256) {
    auto path = record_path();
    if (!path) return std::unexpected(path.error());
    const auto folder = path->parent_path();
    if (auto made = platform::create_folders(folder); !made) {
        return std::unexpected("Falha ao criar diretório '" + platform::path_to_utf8(folder) + "': " + made.error());
    }
    auto encoded = encode_version_record({std::string(version), std::string(hash_sha256)});
    if (!encoded) return std::unexpected("Falha ao serializar versão: " + encoded.error());
    // Written beside the record and renamed over it, so that an interrupted write leaves the old
    // record whole instead of a truncated one that every later read would refuse.
    if (auto written = platform::write_file_atomically(*path, *encoded); !written) {
        return std::unexpected("Falha ao salvar version.json: " + written.error());
    }
    return Json(nullptr);
}

}  // namespace lunvar::install
