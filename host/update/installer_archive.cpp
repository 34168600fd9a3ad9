#include "update/installer_archive.hpp"

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include <zip.h>

#include "platform/folders.hpp"
#include "platform/os_error.hpp"

namespace lunvar::update {

namespace {

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::string in_quotes(const std::filesystem::path& path) { return "'" + platform::path_to_utf8(path) + "'"; }

// The entry's path relative to the folder, or nothing when it would point outside it.
std::optional<std::filesystem::path> safe_relative(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) return std::nullopt;
    if (name.size() >= 2 && name[1] == ':') return std::nullopt;  // "C:..."
    std::filesystem::path out;
    std::size_t start = 0;
    while (start <= name.size()) {
        const auto end = std::min(name.find('/', start), name.size());
        const auto part = name.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") out /= platform::path_from_utf8(part);
        start = end + 1;
    }
    return out;
}

}  // namespace

std::expected<void, std::string> unpack_archive(std::span<const std::uint8_t> archive,
                                                const std::filesystem::path& folder) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    if (source == nullptr) {
        const std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return std::unexpected("Arquivo ZIP do instalador inválido: " + text);
    }
    std::unique_ptr<zip_t, ZipCloser> zip(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!zip) {
        zip_source_free(source);
        const std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return std::unexpected("Arquivo ZIP do instalador inválido: " + text);
    }
    zip_error_fini(&error);

    const auto count = zip_get_num_entries(zip.get(), 0);
    std::vector<char> buffer(1 << 16);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
            return std::unexpected(std::string("Arquivo ZIP do instalador inválido: ") + zip_strerror(zip.get()));
        }
        const std::string name = st.name;
        const auto relative = safe_relative(name);
        if (!relative) return std::unexpected("Arquivo ZIP do instalador inválido: entrada '" + name + "'");
        const auto dest = folder / *relative;
        std::error_code ec;
        if (name.ends_with('/') || name.ends_with('\\')) {
            std::filesystem::create_directories(dest, ec);
            if (ec)
                return std::unexpected("Falha ao criar a pasta " + in_quotes(dest) + ": " +
                                       platform::os_error_text(ec));
            continue;
        }
        std::filesystem::create_directories(dest.parent_path(), ec);
        if (ec) {
            return std::unexpected("Falha ao criar a pasta " + in_quotes(dest.parent_path()) + ": " +
                                   platform::os_error_text(ec));
        }
        std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(i), 0));
        if (!entry) {
            return std::unexpected(std::string("Arquivo ZIP do instalador inválido: ") + zip_strerror(zip.get()));
        }
        std::ofstream out(dest, std::ios::binary | std::ios::trunc);
        if (!out) return std::unexpected("Falha ao gravar " + in_quotes(dest) + ": " + platform::last_os_error_text());
        for (;;) {
            const auto n = zip_fread(entry.get(), buffer.data(), buffer.size());
            if (n < 0) {
                return std::unexpected(std::string("Arquivo ZIP do instalador inválido: ") +
                                       zip_file_strerror(entry.get()));
            }
            if (n == 0) break;
            out.write(buffer.data(), n);
        }
        out.close();
        if (!out) return std::unexpected("Falha ao gravar " + in_quotes(dest) + ": " + platform::last_os_error_text());
    }
    return {};
}

std::expected<std::filesystem::path, std::string> find_installer(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> candidates;
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator(folder, ec)) {
        if (!item.is_regular_file(ec)) continue;
        auto ext = platform::path_to_utf8(item.path().extension());
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".exe" || ext == ".msi") candidates.push_back(item.path());
    }
    if (ec) return std::unexpected("Falha ao ler a pasta " + in_quotes(folder) + ": " + platform::os_error_text(ec));
    if (candidates.empty()) {
        return std::unexpected(std::string("O arquivo ZIP da atualização não contém um instalador (.exe ou .msi)."));
    }
    // The first in the order Windows lists a folder on NTFS: by name with letters compared
    // in capitals. Linux file systems list in no useful order, so the order is computed.
    const auto windows_order = [](const std::filesystem::path& a, const std::filesystem::path& b) {
        auto upper = [](std::string text) {
            for (char& c : text) {
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            }
            return text;
        };
        const auto ua = upper(platform::path_to_utf8(a.filename()));
        const auto ub = upper(platform::path_to_utf8(b.filename()));
        return ua != ub ? ua < ub : a.filename() < b.filename();
    };
    return *std::min_element(candidates.begin(), candidates.end(), windows_order);
}

}  // namespace lunvar::update
