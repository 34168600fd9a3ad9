// `lunvar-publish verify`: everything in the publishing folder read back as the launcher reads
// it, and with --server the same through the running file server, with the launcher's own
// HTTP client, download, unpacking and update check.
#include <algorithm>
#include <array>
#include <cctype>
#include <iostream>

#include "config.hpp"
#include "net/http_client.hpp"
#include "platform/files.hpp"
#include "publish.hpp"
#include "update/updater.hpp"

namespace lunvar::publish {

namespace {

namespace fs = std::filesystem;

// The page's origins, as the web views send them with their cross-origin requests.
constexpr std::array<std::string_view, 2> kPageOrigins = {config::kWebView2PageOrigin, config::kWebKitGtkPageOrigin};

// Takes each event and reports success, so an emitter that stops on a failed emit carries on
// although no page is listening.
struct NoEvents final : EventSink {
    std::expected<void, std::string> emit(std::string_view, Json) override { return {}; }
};
// Stands in for the launcher's window and process control. The clean-up has nothing to do here,
// but exit_process is declared noreturn and so must really end the tool: std::exit flushes the
// standard streams, yet does not run the destructors of the callers' local objects.
struct NoShell final : ShellControl {
    void cleanup_before_exit() override {}
    [[noreturn]] void exit_process(int code) override { std::exit(code); }
};

// A document as the page fetches it: from its own origin, needing the server's permission.
Outcome fetch_like_the_page(const RuntimeSettings& settings, const fs::path& dir, const std::string& name,
                            std::string_view origin) {
    net::ClientOptions options;
    // A certificate given with --ca reaches this client only through settings, so verify_server
    // must add it before calling here.
    options.ca_pem = settings.ca_pem;
    auto client = net::HttpClient::create(options);
    if (!client) return std::unexpected(client.error().description);
    std::string body;
    const std::string url = config::document_url(settings.file_server_base_url, name);
    // A browser adds Origin by itself; this client is not one, so it is sent by hand to make the
    // server show the permission it would give that page.
    const std::vector<std::string> headers{"Origin: " + std::string(origin)};
    // The head callback accepts whatever arrives, so status and headers are judged only once the
    // transfer has ended. The body comes in pieces and is joined in order.
    auto head = client->get(url,
                            {[](const net::ResponseHead&) -> std::expected<void, std::string> { return {}; },
                             [&body](std::span<const std::uint8_t> piece) -> std::expected<void, std::string> {
                                 body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
                                 return {};
                             }},
                            headers);
    if (!head) {
        if (auto* error = std::get_if<net::HttpError>(&head.error())) {
            return std::unexpected(name + ": " + error->description + " (" + error->detail + ")");
        }
        // Whatever is not an HttpError is taken to be StoppedByCaller. Another alternative in this
        // variant would need its own branch, since std::get throws on a mismatch.
        return std::unexpected(name + ": " + std::get<net::StoppedByCaller>(head.error()).text);
    }
    if (head->status != 200) return std::unexpected(name + ": HTTP " + std::to_string(head->status));
    const std::string* allowed = head->header("Access-Control-Allow-Origin");
    // The value must be "*" or the origin itself, character for character: the same origin with a
    // slash at its end, or two origins in one value, is refused.
    if (allowed == nullptr || (*allowed != origin && *allowed != "*")) {
        return std::unexpected(name + ": o servidor não permite a leitura pela página do launcher em " +
                               std::string(origin) + " (falta Access-Control-Allow-Origin: " + std::string(origin) +
                               (allowed != nullptr ? "; veio " + *allowed : std::string()) + ")");
    }
    auto local = platform::read_whole_file(dir / name);
    if (local && *local != body) return std::unexpected(name + ": o servidor entrega outro conteúdo que a pasta");
    std::cout << "  " << url << ": 200, permitido para " << origin << ", igual à pasta\n";
    // An answer that names one origin is right for that origin only: a cache in front (a CDN, an
    // edge) keeps one copy per origin only when told so.
    const std::string* vary = head->header("Vary");
    // A missing header becomes empty text and so matches nothing below. Lower-casing lets
    // "Accept-Encoding, Origin" be found as "origin"; the unsigned char parameter keeps tolower
    // defined for bytes above 127.
    std::string varies = vary != nullptr ? *vary : std::string();
    std::ranges::transform(varies, varies.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // With "*" one cached copy suits both origins, so Vary matters only when a single origin is
    // named. This is a warning and not a failure, because the answer just received was itself
    // right.
    if (*allowed != "*" && varies.find("origin") == std::string::npos && varies.find('*') == std::string::npos) {
        std::cout << "  aviso: " << name << " não tem Vary: Origin; um cache à frente do servidor poderia entregar "
                  << "a permissão de uma origem da página à outra\n";
    }
    return {};
}

// Goes from the small documents to the archive and then the update check, and returns the first
// failure. verify calls it last, after the folder itself has passed.
Outcome verify_server(const Options& options, const fs::path& dir, const std::string& base_url,
                      const std::string& public_key) {
    std::cout << "servidor " << base_url << "\n";
    RuntimeSettings settings =
        config::runtime_settings({}, {.file_server_base_url = base_url, .updater_pubkey = public_key});
    if (auto ca = options.get("ca")) {
        auto pem = platform::read_whole_file(*ca);
        if (!pem) return std::unexpected("--ca '" + *ca + "': " + pem.error());
        // The line break keeps the last line of the existing PEM text from running into the first
        // line of the added one, which would spoil both certificates.
        settings.ca_pem += "\n" + *pem;
    }
    settings.handover = false;
    // Two documents for two origins make four requests. Each needs a 200, so with --server
    // news.json has to be served, although verify accepts a folder without it.
    for (const char* name : {"game_version.json", "news.json"}) {
        for (const auto origin : kPageOrigins) {
            if (auto fetched = fetch_like_the_page(settings, dir, name, origin); !fetched) return fetched;
        }
    }
    auto record = read_json(dir / "game_version.json");
    if (!record) return std::unexpected(record.error());
    if (auto done = download_like_the_launcher(settings, *record); !done) return done;

    std::error_code ec;
    // Skipping is not a failure here. verify has already refused a launcher_update.json without a
    // key, so on that path only the document's absence leads here.
    if (!fs::exists(dir / "launcher_update.json", ec) || public_key.empty()) {
        std::cout << "  verificação do launcher não conferida (sem launcher_update.json ou sem --public-key)\n";
        return {};
    }
    NoEvents events;
    NoShell shell;
    const AppHandle app{events, settings, shell};
    update::Updater updater;
    auto answer = updater.check(app);
    if (!answer) return std::unexpected("a verificação de atualização do launcher falharia: " + answer.error());
    // Only an error fails the check. A null answer means no update is offered to this version;
    // otherwise the offered version is printed, or "?" when the answer has none.
    std::cout << "  verificação do launcher " << config::kVersion << ": "
              << (answer->is_null() ? std::string("nada mais novo")
                                    : "atualiza para " + answer->value("version", std::string("?")))
              << "\n";
    return {};
}

}  // namespace

Outcome verify(const Options& options) {
    const auto dir_text = options.get("dir");
    const auto base_url = options.get("base-url");
    if (!dir_text || !base_url) return std::unexpected("verify precisa de --dir e --base-url");
    const fs::path dir = *dir_text;
    std::error_code ec;
    std::string public_key;
    // The key file is read before any check, so an unreadable one stops the run even when the
    // folder has no launcher_update.json.
    if (auto pub = options.get("public-key")) {
        auto setting = public_key_setting(*pub);
        if (!setting) return std::unexpected(setting.error());
        public_key = *setting;
    }

    // The game is the one part that must be there: it is checked without first asking whether its
    // file exists, unlike the news and launcher documents below.
    if (auto game = verify_game(dir, *base_url); !game) return game;
    if (fs::exists(dir / "news.json", ec)) {
        if (auto news = verify_news(dir / "news.json", options.flag("show")); !news) return news;
    } else {
        std::cout << "news.json ausente: o painel mostraria \"Não foi possível carregar as novidades.\"\n";
    }
    if (fs::exists(dir / "launcher_update.json", ec)) {
        // Without the key the signatures cannot be checked, so this refuses instead of ending with
        // a success that leaves them out.
        if (public_key.empty())
            return std::unexpected(
                "launcher_update.json presente: --public-key é necessário para conferir as assinaturas");
        if (auto launcher = verify_launcher(dir, *base_url, public_key); !launcher) return launcher;
    } else {
        std::cout << "launcher_update.json ausente: a verificação do launcher falha e ele segue para o jogo\n";
    }
    if (options.flag("server")) {
        if (auto served = verify_server(options, dir, *base_url, public_key); !served) return served;
    }
    // Reached only when each check that ran has passed; absent optional documents were reported
    // above and do not prevent it.
    std::cout << "tudo confere\n";
    return {};
}

}  // namespace lunvar::publish
