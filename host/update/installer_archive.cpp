/*
 * Gets the installer out of a zipped release in two steps: unpack_archive fills a folder, then
 * find_installer is run on that same folder to choose one file. Both return failures as text and
 * keep no state between them.
 */
#include "update/installer_archive.hpp"

#include <algorithm>
#include <vector>

#include "install/extract.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "text/text.hpp"

namespace lunvar::update {

std::expected<void, std::string> unpack_archive(const std::filesystem::path& archive,
                                                const std::filesystem::path& folder) {
    auto unpacked = install::extract_archive(platform::path_to_utf8(archive), platform::path_to_utf8(folder),
                                             install::NameRules{.windows = true});
    if (!unpacked) return std::unexpected("Arquivo ZIP do instalador inválido: " + unpacked.error());
    return {};
}

std::expected<std::filesystem::path, std::string> find_installer(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> candidates;
    std::error_code ec;
    // Only the top level is listed, so an installer in a subfolder is not found.
    for (const auto& item : std::filesystem::directory_iterator(folder, ec)) {
        if (!item.is_regular_file(ec)) continue;
        const auto ext = text::ascii_lower(platform::path_to_utf8(item.path().extension()));
        if (ext == ".exe" || ext == ".msi") candidates.push_back(item.path());
    }
    // A folder that cannot be opened skips the loop with ec set. Testing ec before the empty list
    // keeps that from being reported as an archive without an installer.
    if (ec)
        return std::unexpected("Falha ao ler a pasta " + platform::in_quotes(folder) + ": " +
                               platform::os_error_text(ec));
    if (candidates.empty()) {
        return std::unexpected(std::string("O arquivo ZIP da atualização não contém um instalador (.exe ou .msi)."));
    }
    // The first in the order Windows lists a folder on NTFS: by name with letters compared
    // in capitals. Linux file systems list in no useful order, so the order is computed.
    const auto windows_order = [](const std::filesystem::path& a, const std::filesystem::path& b) {
        // Capitals and small letters order "_" differently: here "setupb.exe" comes before
        // "setup_a.exe", as B is below "_", while lowering would reverse them. Only ASCII letters
        // are changed.
        auto upper = [](std::string text) {
            for (char& c : text) {
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            }
            return text;
        };
        const auto ua = upper(platform::path_to_utf8(a.filename()));
        const auto ub = upper(platform::path_to_utf8(b.filename()));
        // Names that differ only in case can share a Linux folder; the exact name then decides, so
        // the listing order never does.
        return ua != ub ? ua < ub : a.filename() < b.filename();
    };
    return *std::min_element(candidates.begin(), candidates.end(), windows_order);
}

}  // namespace lunvar::update
