// `lunvar-publish game`: the game archive and game_version.json, and their read-back.
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <iostream>
#include <memory>

#include "config.hpp"
#include "install/commands.hpp"
#include "install/safe_name.hpp"
#include "install/sha256.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "publish.hpp"

namespace lunvar::publish {

namespace {

namespace fs = std::filesystem;
constexpr std::string_view kClient = "otclient.exe";

// Events of the launcher's own commands have no page to go to here.
struct NoEvents final : EventSink {
    std::expected<void, std::string> emit(std::string_view, Json) override { return {}; }
};
struct NoShell final : ShellControl {
    void cleanup_before_exit() override {}
    [[noreturn]] void exit_process(int code) override { std::exit(code); }
};

struct ZipDeleter {
    void operator()(zip_t* z) const { zip_discard(z); }
};

// A temporary folder removed when it goes out of scope.
struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "lunvar-publish-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TempFolder() {
        if (!path.empty()) (void)platform::remove_tree(path);
    }
};

bool safe_archive_name(const std::string& name) {
    return !name.empty() && name.size() <= 200 && name.front() != '.' && name.ends_with(".zip") &&
           std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-' || c == '_'; });
}

// The game folder, packed with its relative names in a stable order. Every name must be one the
// launcher will unpack on the players' machines (Windows' rules included); links are refused,
// since the launcher would write them as plain files.
Outcome pack_folder(const fs::path& folder, const fs::path& archive_path) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto status = it->symlink_status(ec);
        if (ec) break;
        if (fs::is_symlink(status))
            return std::unexpected("link simbólico não suportado: '" + it->path().string() + "'");
        if (fs::is_regular_file(status)) files.push_back(it->path());
    }
    if (ec) return std::unexpected("não foi possível listar '" + folder.string() + "': " + ec.message());
    std::sort(files.begin(), files.end());

    int error = 0;
    std::unique_ptr<zip_t, ZipDeleter> zip(zip_open(archive_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!zip) return std::unexpected("não foi possível criar '" + archive_path.string() + "'");
    const install::NameRules windows{.windows = true};
    for (const auto& file : files) {
        const std::string name = platform::path_to_utf8(file.lexically_relative(folder).generic_string());
        if (!install::is_safe_entry_name(name, windows)) {
            return std::unexpected("nome que o launcher recusaria no Windows: '" + name + "'");
        }
        zip_source_t* source = zip_source_file(zip.get(), file.c_str(), 0, -1);
        if (source == nullptr) return std::unexpected("não foi possível ler '" + file.string() + "'");
        const zip_int64_t index = zip_file_add(zip.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return std::unexpected("não foi possível adicionar '" + name + "': " + zip_strerror(zip.get()));
        }
        struct stat st {};
        const mode_t mode = ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
        zip_file_set_external_attributes(zip.get(), static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(S_IFREG | mode) << 16);
    }
    zip_t* raw = zip.release();
    if (zip_close(raw) != 0) {
        const std::string text = zip_strerror(raw);
        zip_discard(raw);
        return std::unexpected("não foi possível gravar '" + archive_path.string() + "': " + text);
    }
    return {};
}

// Unpacks with the launcher's own command and checks that the client is where it will be started.
Outcome unpack_like_the_launcher(const fs::path& archive) {
    TempFolder temp;
    if (temp.path.empty()) return std::unexpected("não foi possível criar uma pasta temporária");
    const fs::path cliente = temp.path / "cliente";
    if (auto done = install::extract_zip(platform::path_to_utf8(archive), platform::path_to_utf8(cliente)); !done) {
        return std::unexpected("o launcher não conseguiria descompactar o arquivo: " + done.error());
    }
    std::error_code ec;
    if (!fs::is_regular_file(cliente / kClient, ec)) {
        return std::unexpected("o arquivo não tem '" + std::string(kClient) +
                               "' na raiz; o launcher não teria o que iniciar");
    }
    std::size_t count = 0;
    for (fs::recursive_directory_iterator it(cliente, ec), end; !ec && it != end; it.increment(ec)) ++count;
    std::cout << "  descompacta como o launcher: " << count << " itens, " << kClient << " presente\n";
    return {};
}

}  // namespace

Outcome publish_game(const Options& options) {
    const auto version = options.get("version");
    const auto base_url = options.get("base-url");
    const auto out = options.get("out");
    const auto from = options.get("from");
    if (!version || !base_url || !out || !from)
        return std::unexpected("game precisa de --version, --base-url, --out e --from");
    if (version->empty()) return std::unexpected("--version vazio");
    std::string safe_version;
    for (unsigned char c : *version) safe_version += (std::isalnum(c) || c == '.' || c == '-') ? char(c) : '_';
    const std::string name = options.get("archive-name").value_or("lunvar-game-" + safe_version + ".zip");
    if (!safe_archive_name(name))
        return std::unexpected("nome de arquivo inválido: '" + name + "' (use letras, dígitos, . - _ e .zip)");

    const fs::path dir = *out;
    if (auto made = platform::create_folders(dir); !made)
        return std::unexpected("pasta '" + dir.string() + "': " + made.error());
    const fs::path archive = dir / name;
    const fs::path partial = staging_path(archive);
    const fs::path source = *from;
    std::error_code ec;
    if (fs::is_directory(source, ec)) {
        std::cout << "empacotando '" << source.string() << "'\n";
        if (auto packed = pack_folder(source, partial); !packed) {
            (void)platform::remove_file(partial);
            return packed;
        }
    } else if (fs::is_regular_file(source, ec)) {
        fs::copy_file(source, partial, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            (void)platform::remove_file(partial);
            return std::unexpected("não foi possível copiar '" + source.string() + "': " + ec.message());
        }
    } else {
        return std::unexpected("'" + source.string() + "' não é uma pasta nem um arquivo");
    }
    // Checked before it is published: a broken archive never replaces a good one.
    if (auto unpacked = unpack_like_the_launcher(partial); !unpacked) {
        (void)platform::remove_file(partial);
        return unpacked;
    }
    auto digest = install::sha256_of_file(partial);
    if (!digest) {
        (void)platform::remove_file(partial);
        return std::unexpected("SHA-256 de '" + partial.string() + "': " + digest.error());
    }
    if (auto moved = put_in_place(partial, archive); !moved) return std::unexpected(moved.error());

    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["version"] = *version;
    record["download_url"] = config::document_url(*base_url, name);
    record["hash_sha256"] = *digest;
    // The record goes last and in one step, so players never see it point at a missing archive.
    if (auto written = write_json(dir / "game_version.json", record); !written) {
        return std::unexpected("game_version.json: " + written.error());
    }
    std::cout << "escrito " << (dir / name).string() << "\nescrito " << (dir / "game_version.json").string() << "\n";
    return verify_game(dir, *base_url);
}

Outcome verify_game(const fs::path& dir, const std::string& base_url) {
    std::cout << "game_version.json\n";
    auto record = read_json(dir / "game_version.json");
    if (!record) return std::unexpected(record.error());
    if (!record->is_object()) return std::unexpected("game_version.json não é um objeto JSON");
    for (const char* key : {"version", "download_url", "hash_sha256"}) {
        if (!record->contains(key) || !(*record)[key].is_string()) {
            return std::unexpected(std::string("game_version.json: falta o texto `") + key + "`");
        }
    }
    const std::string version = (*record)["version"];
    const std::string url = (*record)["download_url"];
    const std::string hash = (*record)["hash_sha256"];
    std::cout << "  versão publicada: " << version << "\n  download: " << url << "\n";
    if (!url.starts_with("https://")) return std::unexpected("download_url precisa ser https: " + url);
    const auto local = local_file_for(dir, base_url, url);
    if (!local) {
        std::cout << "  (arquivo fora desta pasta: confira com verify --server)\n";
        return {};
    }
    auto digest = install::sha256_of_file(*local);
    if (!digest) return std::unexpected("não foi possível ler '" + local->string() + "': " + digest.error());
    if (*digest != hash) {
        return std::unexpected("SHA-256 não confere para '" + local->string() + "'\n  Esperado: " + hash +
                               "\n  Recebido: " + *digest);
    }
    std::cout << "  SHA-256 confere: " << hash << "\n";
    return unpack_like_the_launcher(*local);
}

// Downloads and unpacks the published archive with the launcher's own commands.
Outcome download_like_the_launcher(const RuntimeSettings& settings, const Json& record) {
    TempFolder temp;
    if (temp.path.empty()) return std::unexpected("não foi possível criar uma pasta temporária");
    NoEvents events;
    NoShell shell;
    const AppHandle app{events, settings, shell};
    const std::string dest = platform::path_to_utf8(temp.path / "game.zip");
    auto done =
        install::download_game_update(app, record.value("download_url", ""), dest, record.value("hash_sha256", ""));
    if (!done) return std::unexpected("o launcher falharia no download: " + done.error());
    std::cout << "  download e SHA-256 pelo servidor: ok\n";
    return unpack_like_the_launcher(temp.path / "game.zip");
}

}  // namespace lunvar::publish
