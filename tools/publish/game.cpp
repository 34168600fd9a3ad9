// `lunvar-publish game`: the game archive and game_version.json, and their read-back.
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <iostream>
#include <memory>

#include "config.hpp"
#include "install/archive_index.hpp"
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
// The last progress notice, to tell a rebuilt download from a full one.
struct LastProgress final : EventSink {
    Json payload;
    std::expected<void, std::string> emit(std::string_view, Json value) override {
        payload = std::move(value);
        return {};
    }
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

// Every archive is packed the same way, so that a file left unchanged between two versions is the
// same run of bytes in both and players copy it from their previous archive instead of fetching
// it: entries in byte order of their names, one fixed DOS time (1980-01-01 00:00), one of two
// fixed attributes (0755 for a file anyone may run, which the launcher keeps runnable when it
// unpacks on Linux, else 0644), Deflate at level 6, no extra fields (libzip adds ZIP64 ones only where sizes need
// them) and no data descriptors (libzip writes to a file it can seek in). The index names this
// packer: another library or level matches nothing, which is safe but costs the players bandwidth.
constexpr zip_uint16_t kDosTime = 0;
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint32_t kDeflateLevel = 6;
constexpr zip_uint32_t kFileAttributes = static_cast<zip_uint32_t>(S_IFREG | 0644) << 16;
constexpr zip_uint32_t kProgramAttributes = static_cast<zip_uint32_t>(S_IFREG | 0755) << 16;

std::string packer_name() {
    return std::string("libzip ") + zip_libzip_version() + " zlib " + zlibVersion() + " deflate " +
           std::to_string(kDeflateLevel);
}

// The game folder, packed with its relative names in a stable order. Every name must be one the
// launcher will unpack on the players' machines (Windows' rules included); links are refused,
// since the launcher would write them as plain files.
Outcome pack_folder(const fs::path& folder, const fs::path& archive_path) {
    std::vector<std::pair<std::string, fs::path>> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto status = it->symlink_status(ec);
        if (ec) break;
        if (fs::is_symlink(status))
            return std::unexpected("link simbólico não suportado: '" + it->path().string() + "'");
        if (fs::is_regular_file(status)) {
            files.emplace_back(platform::path_to_utf8(it->path().lexically_relative(folder).generic_string()),
                               it->path());
        }
    }
    if (ec) return std::unexpected("não foi possível listar '" + folder.string() + "': " + ec.message());
    // By the entry names' bytes, whatever the locale or the file system's listing order.
    std::sort(files.begin(), files.end());

    int error = 0;
    std::unique_ptr<zip_t, ZipDeleter> zip(zip_open(archive_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!zip) return std::unexpected("não foi possível criar '" + archive_path.string() + "'");
    const install::NameRules windows{.windows = true};
    for (const auto& [name, file] : files) {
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
        const auto at = static_cast<zip_uint64_t>(index);
        struct stat st {};
        const bool program = ::stat(file.c_str(), &st) == 0 && (st.st_mode & 0111) != 0;
        if (zip_file_set_dostime(zip.get(), at, kDosTime, kDosDate, 0) != 0 ||
            zip_set_file_compression(zip.get(), at, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
            zip_file_set_external_attributes(zip.get(), at, 0, ZIP_OPSYS_UNIX,
                                             program ? kProgramAttributes : kFileAttributes) != 0) {
            return std::unexpected("não foi possível adicionar '" + name + "': " + zip_strerror(zip.get()));
        }
    }
    zip_t* raw = zip.release();
    if (zip_close(raw) != 0) {
        const std::string text = zip_strerror(raw);
        zip_discard(raw);
        return std::unexpected("não foi possível gravar '" + archive_path.string() + "': " + text);
    }
    return {};
}

// The index beside the archive (NAME.runs.json), from the archive's own central directory, so an
// archive packed elsewhere gets one too.
std::expected<std::string, std::string> index_text_of(const fs::path& archive, const std::string& packer) {
    auto file = platform::File::open_for_read(archive);
    if (!file) return std::unexpected(file.error());
    auto index = install::index_archive(*file, packer);
    if (!index) return std::unexpected(index.error());
    return install::archive_index_text(*index);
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
    // An archive made elsewhere is described as such: its runs still match where its packer
    // happened to write an unchanged file the same way.
    std::string packer = "desconhecido";
    if (fs::is_directory(source, ec)) {
        std::cout << "empacotando '" << source.string() << "'\n";
        packer = packer_name();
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
    auto index_text = index_text_of(partial, packer);
    if (!index_text) {
        (void)platform::remove_file(partial);
        return std::unexpected("índice de '" + partial.string() + "': " + index_text.error());
    }
    // Both checked before either is put in place: a refusal publishes nothing.
    const fs::path index_path = dir / (name + std::string(install::kArchiveIndexSuffix));
    const fs::path staged_index = staging_path(index_path);
    if (auto written = stage_file(staged_index, *index_text); !written) {
        (void)platform::remove_file(partial);
        return std::unexpected(index_path.filename().string() + ": " + written.error());
    }
    const auto drop_staged = [&] {
        (void)platform::remove_file(partial);
        (void)platform::remove_file(staged_index);
    };
    auto same_archive = already_published(partial, archive);
    if (!same_archive) {
        drop_staged();
        return std::unexpected(same_archive.error());
    }
    auto same_index = already_published(staged_index, index_path);
    // The same archive packed elsewhere is described differently (its packer), with the same
    // runs: the index already published stays when it describes this very archive.
    if (!same_index && *same_archive && verify_index(archive, *digest)) same_index = true;
    if (!same_index) {
        drop_staged();
        return std::unexpected(same_index.error());
    }
    if (auto moved = place_versioned(partial, archive, *same_archive); !moved) {
        (void)platform::remove_file(staged_index);
        return std::unexpected(moved.error());
    }
    // After the archive it describes, before the record that sends players to both.
    if (auto moved = place_versioned(staged_index, index_path, *same_index); !moved) {
        return std::unexpected(index_path.filename().string() + ": " + moved.error());
    }

    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["version"] = *version;
    record["download_url"] = config::document_url(*base_url, name);
    record["hash_sha256"] = *digest;
    // The record goes last and in one step, so players never see it point at a missing archive.
    if (auto written = write_json(dir / "game_version.json", record); !written) {
        return std::unexpected("game_version.json: " + written.error());
    }
    std::cout << "escrito " << (dir / name).string() << "\nescrito " << index_path.string() << "\nescrito "
              << (dir / "game_version.json").string() << "\n";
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
    if (auto checked = verify_index(*local, hash); !checked) return checked;
    return unpack_like_the_launcher(*local);
}

Outcome verify_index(const fs::path& archive, const std::string& hash) {
    const fs::path index_path = archive.string() + std::string(install::kArchiveIndexSuffix);
    const std::string shown = index_path.filename().string();
    std::error_code ec;
    if (!fs::exists(index_path, ec)) {
        std::cout << "  " << shown << " ausente: os jogadores baixam o arquivo inteiro a cada versão\n";
        return {};
    }
    auto text = platform::read_whole_file(index_path, install::kArchiveIndexMaxBytes + 1);
    if (!text) return std::unexpected(shown + ": " + text.error());
    auto index = install::parse_archive_index(*text);
    if (!index) return std::unexpected(shown + ": índice inválido: " + index.error());
    auto file = platform::File::open_for_read(archive);
    if (!file) return std::unexpected(shown + ": " + file.error());
    const auto size = file->size();
    if (!size || *size != index->length || index->sha256 != hash) {
        return std::unexpected(shown + ": descreve outro arquivo (tamanho ou SHA-256 diferente)");
    }
    for (std::size_t i = 0; i < index->runs.size(); ++i) {
        const auto& run = index->runs[i];
        auto digest = install::sha256_of_range(*file, run.offset, run.length);
        if (!digest) return std::unexpected(shown + ": " + digest.error());
        if (*digest != run.sha256) {
            return std::unexpected(shown + ": o trecho " + std::to_string(i) + " não confere com o arquivo");
        }
    }
    std::cout << "  " << shown << " confere: " << index->runs.size() << " trechos, empacotado com " << index->packer
              << "\n";
    return {};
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
    // Again over the archive just fetched, as over a previous version's: with the index served
    // beside it, nothing but the index is fetched. A kept archive that is whole needs no request
    // at all, unless a transfer is pending; the empty ".part" left here stands for one.
    if (auto pending = platform::File::create_for_write(temp.path / "game.zip.part"); !pending) {
        return std::unexpected("não foi possível criar '" + platform::path_to_utf8(temp.path / "game.zip.part") +
                               "': " + pending.error());
    }
    LastProgress last;
    const AppHandle again{last, settings, shell};
    done =
        install::download_game_update(again, record.value("download_url", ""), dest, record.value("hash_sha256", ""));
    if (!done) return std::unexpected("o launcher falharia ao refazer o arquivo: " + done.error());
    if (last.payload.contains("received")) {
        std::cout << "  atualização pequena pelo servidor: ok (índice servido, "
                  << last.payload["received"].get<std::uint64_t>() << " bytes buscados para a mesma versão)\n";
    } else {
        std::cout << "  atualização pequena pelo servidor: índice ausente ou inutilizável, os jogadores baixam o "
                     "arquivo inteiro\n";
    }
    return unpack_like_the_launcher(temp.path / "game.zip");
}

}  // namespace lunvar::publish
