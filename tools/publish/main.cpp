// lunvar-publish entry: subcommands game, launcher, news and verify.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <vector>

#include "config.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "publish.hpp"

namespace lunvar::publish {

// Parses the command line into Options, hands it to one of four commands and turns the outcome
// into an exit code; the file helpers shared by those commands live here too. A write has two
// steps: stage_file puts synced bytes under a temporary name in the target folder, and
// put_in_place renames them over the published name. publish_file joins the two for files that may
// be replaced. Versioned files go through already_published and place_versioned instead, which
// keep a published name from changing its content.
std::optional<std::string> Options::get(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> Options::all(const std::string& name) const {
    std::vector<std::string> out;
    // An absent name gives an empty range, so the result is an empty vector and not an error.
    auto [from, to] = values.equal_range(name);
    for (auto it = from; it != to; ++it) out.push_back(it->second);
    return out;
}

// Maps a published URL back to a file directly inside dir. After the base prefix, game.zip gives
// dir/game.zip, while old/game.zip or an empty rest gives nullopt.
std::optional<std::filesystem::path> local_file_for(const std::filesystem::path& dir, const std::string& base_url,
                                                    const std::string& url) {
    const std::string prefix = config::document_url(base_url, "");
    if (!url.starts_with(prefix)) return std::nullopt;
    const std::string name = url.substr(prefix.size());
    // The name is not percent-decoded here, so one with % would not match the file on disk.
    // Slashes and the dot names would lead to something other than a file directly in dir.
    if (name.empty() || name.find_first_of("/\\?#%") != std::string::npos || name == "." || name == "..") {
        return std::nullopt;
    }
    return dir / platform::path_from_utf8(name);
}

// game.zip becomes .game.zip.tmp in the same folder. Sharing the folder matters, because a rename
// can replace a file in one step only within one file system.
std::filesystem::path staging_path(const std::filesystem::path& published) {
    return published.parent_path() / ("." + platform::path_to_utf8(published.filename()) + ".tmp");
}

Outcome put_in_place(const std::filesystem::path& staged, const std::filesystem::path& published) {
    if (auto moved = platform::rename_replacing(staged, published); !moved) {
        (void)platform::remove_file(staged);
        return moved;
    }
    // The rename itself reaches the disk, so that a crash never brings back the older file.
    const auto folder = published.parent_path().empty() ? std::filesystem::path(".") : published.parent_path();
    // A bare file name has an empty parent, which open would reject, hence the fallback to "."
    // above. If the folder cannot be opened, the sync is skipped and the result is still success,
    // since the rename has already happened.
    if (const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
    return {};
}

Outcome stage_file(const std::filesystem::path& staged, std::string_view bytes) {
    auto file = platform::File::create_for_write(staged);
    if (!file) return std::unexpected(file.error());
    auto done = file->write_all({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    // Each step runs only if the one before succeeded, so done keeps the first error. The sync
    // must come before the rename in put_in_place; otherwise a crash could leave the published
    // name on a file whose bytes had not reached the disk.
    if (done) done = file->sync();
    if (done) done = file->close();
    if (!done) {
        (void)file->close();
        (void)platform::remove_file(staged);
    }
    return done;
}

// True means the same bytes are already published, false that the name is free; different content
// is an error. place_versioned takes this answer as its last argument.
std::expected<bool, std::string> already_published(const std::filesystem::path& staged,
                                                   const std::filesystem::path& published) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as a taken name. Errors
    // other than absence go on to the open below, which reports them.
    if (std::filesystem::symlink_status(published, ec).type() == std::filesystem::file_type::not_found) return false;
    const auto other = [&] {
        return std::unexpected("'" + published.string() +
                               "' já foi publicado com outro conteúdo, e um CDN à frente do servidor continuaria "
                               "entregando o antigo por até um ano: publique uma nova versão em vez de substituí-lo");
    };
    auto old_file = platform::File::open_for_read(published);
    if (!old_file) return std::unexpected("não foi possível ler '" + published.string() + "': " + old_file.error());
    auto new_file = platform::File::open_for_read(staged);
    if (!new_file) return std::unexpected("não foi possível ler '" + staged.string() + "': " + new_file.error());
    auto old_size = old_file->size();
    auto new_size = new_file->size();
    if (!old_size || !new_size) return std::unexpected("não foi possível ler '" + published.string() + "'");
    if (*old_size != *new_size) return other();
    std::vector<std::uint8_t> a(1 << 20);
    std::vector<std::uint8_t> b(a.size());
    // The sizes are equal here, so both files end at the same offset. With full buffers, 2.5 MiB
    // takes reads at 0, 1 and 2 MiB; two empty files skip the loop and count as the same.
    for (std::uint64_t at = 0; at < *old_size;) {
        auto got_a = old_file->read_at(at, a);
        auto got_b = new_file->read_at(at, b);
        if (!got_a || !got_b) return std::unexpected("não foi possível ler '" + published.string() + "'");
        // A read of zero bytes before the end would also leave at unchanged and the loop would not
        // finish.
        if (*got_a == 0 || *got_a != *got_b) return other();  // the file changed while read
        if (!std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(*got_a), b.begin())) return other();
        at += *got_a;
    }
    return true;
}

// When the content is the same, the published file is left alone and just the staged copy is
// removed.
Outcome place_versioned(const std::filesystem::path& staged, const std::filesystem::path& published, bool same) {
    if (!same) return put_in_place(staged, published);
    (void)platform::remove_file(staged);
    return {};
}

Outcome publish_file(const std::filesystem::path& path, std::string_view bytes) {
    const auto staged = staging_path(path);
    if (auto written = stage_file(staged, bytes); !written) return written;
    return put_in_place(staged, path);
}

Outcome write_json(const std::filesystem::path& path, const nlohmann::ordered_json& document) {
    return publish_file(path, document.dump(2) + "\n");
}

std::expected<Json, std::string> read_json(const std::filesystem::path& path) {
    auto text = platform::read_whole_file(path);
    if (!text) return std::unexpected("não foi possível ler '" + path.string() + "': " + text.error());
    // The false turns exceptions off: malformed text comes back as a discarded value, which the
    // next line tests.
    Json parsed = Json::parse(*text, nullptr, false);
    if (parsed.is_discarded()) return std::unexpected("'" + path.string() + "' não é JSON válido");
    return parsed;
}

namespace {

constexpr const char* kUsage = R"(uso: lunvar-publish COMANDO [opções]

  game      --version V --base-url URL --out PASTA (--from PASTA_DO_JOGO | --from ARQUIVO.zip)
            [--archive-name NOME.zip]
            Escreve o arquivo do jogo e game_version.json (versão, URL, SHA-256) em PASTA.
  launcher  --version V --base-url URL --out PASTA --public-key minisign.pub
            --installer [CHAVE=]ARQUIVO ... (--secret-key minisign.key | assinaturas ARQUIVO.minisig)
            [--notes TEXTO] [--pub-date DATA-RFC3339]
            Copia e assina o instalador e escreve launcher_update.json.
  news      (--markdown NOVIDADES.md --out PASTA | --check news.json)
            Escreve ou confere news.json e mostra o que o launcher vai exibir.
  verify    --dir PASTA --base-url URL [--public-key minisign.pub] [--server [--ca CA.pem]]
            Relê tudo como o launcher lê; com --server, também pelo servidor publicado.

PASTA é a pasta que o servidor publica como /lunvar_launcher/.
)";

// Options that stand alone, without a value.
bool is_flag(const std::string& name) { return name == "server" || name == "show"; }

}  // namespace
}  // namespace lunvar::publish

int main(int argc, char** argv) {
    using namespace lunvar::publish;
    if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        std::cout << kUsage;
        // Asking for help is a success, while a missing command is a usage error with code 2, like
        // the argument errors below. A command that ran and failed gives 1.
        return argc < 2 ? 2 : 0;
    }
    const std::string command = argv[1];
    Options options;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (!arg.starts_with("--")) {
            std::cerr << "erro: argumento inesperado '" << arg << "'\n" << kUsage;
            return 2;
        }
        arg = arg.substr(2);
        // A flag is stored with an empty value, so its presence alone carries the information, and
        // the next argument is left to be read as an option.
        if (is_flag(arg)) {
            options.values.emplace(arg, "");
            continue;
        }
        if (i + 1 >= argc) {
            std::cerr << "erro: falta o valor de --" << arg << "\n";
            return 2;
        }
        // The increment steps over the value, so the loop goes on with the next option. Repeated
        // names such as --installer are read back together through Options::all.
        options.values.emplace(arg, argv[++i]);
    }

    Outcome outcome;
    if (command == "game") {
        outcome = publish_game(options);
    } else if (command == "launcher") {
        outcome = publish_launcher(options);
    } else if (command == "news") {
        outcome = publish_news(options);
    } else if (command == "verify") {
        outcome = verify(options);
    } else {
        std::cerr << "erro: comando desconhecido '" << command << "'\n" << kUsage;
        return 2;
    }
    if (!outcome) {
        std::cerr << "erro: " << outcome.error() << "\n";
        return 1;
    }
    return 0;
}
