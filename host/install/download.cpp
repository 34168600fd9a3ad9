// download_game_update: the game archive streamed to "<destPath>.part" while its SHA-256 is
// computed in the same pass, then moved onto destPath once the digest matches.
#include <memory>

#include "install/commands.hpp"
#include "install/progress.hpp"
#include "install/sha256.hpp"
#include "install/text_case.hpp"
#include "install/write_behind.hpp"
#include "net/http_client.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace lunvar::install {

namespace {

constexpr std::string_view kProgressEvent = "game-download-progress";

// The working state of one call.
struct Download {
    explicit Download(const AppHandle& handle) : app(handle) {}
    const AppHandle& app;
    std::string url;
    std::filesystem::path temp;
    std::string temp_text;

    std::optional<std::uint64_t> total;
    std::uint64_t downloaded = 0;
    Sha256 sha;
    std::unique_ptr<WriteBehind> writer;  // set once the temporary file exists

    std::expected<void, std::string> on_head(const net::ResponseHead& head) {
        if (head.status < 200 || head.status > 299) {
            return std::unexpected("Servidor retornou HTTP " + net::status_text(head.status) + " para '" + url + "'");
        }
        total = head.content_length;
        auto file = platform::File::create_for_write(temp);
        if (!file) {
            return std::unexpected("Não foi possível criar arquivo temporário '" + temp_text + "': " + file.error());
        }
        // The digest is taken by the writer as the bytes go to disk (before each write), which
        // keeps hashing off the receiving thread.
        writer = std::make_unique<WriteBehind>(std::move(*file),
                                               [this](std::span<const std::uint8_t> bytes) { sha.update(bytes); });
        if (!sha.ready()) {
            // Only a broken crypto library gets here; the file layer has nothing better to say.
            return std::unexpected(std::string("Falha ao gravar chunk em disco: SHA-256 unavailable"));
        }
        return {};
    }

    std::expected<void, std::string> on_body(std::span<const std::uint8_t> piece) {
        if (auto written = writer->write(piece); !written) {
            return std::unexpected("Falha ao gravar chunk em disco: " + written.error());
        }
        downloaded += piece.size();
        if (auto sent = app.events.emit(kProgressEvent, progress_payload(downloaded, total)); !sent) {
            return std::unexpected("Falha ao emitir progresso IPC: " + sent.error());
        }
        return {};
    }

    // Steps 9 and 12: the temporary file goes, whatever the deletion says.
    void discard() {
        if (writer) writer->close();
        (void)platform::remove_file(temp);
    }
};

}  // namespace

CommandResult download_game_update(const AppHandle& app, std::string_view url, std::string_view dest_path,
                                   std::string_view expected_sha256) {
    net::ClientOptions options;
    options.ca_pem = app.settings.ca_pem;
    options.stall_timeout = app.settings.http_stall_timeout;
    auto client = net::HttpClient::create(std::move(options));
    if (!client) return std::unexpected("Falha ao construir cliente HTTP: " + client.error().description);

    Download d{app};
    d.url = std::string(url);
    d.temp_text = std::string(dest_path) + ".part";
    d.temp = platform::path_from_utf8(d.temp_text);

    const net::Handlers handlers{[&d](const net::ResponseHead& head) { return d.on_head(head); },
                                 [&d](std::span<const std::uint8_t> piece) { return d.on_body(piece); }};
    auto response = client->get(url, handlers);
    if (!response) {
        if (auto* stopped = std::get_if<net::StoppedByCaller>(&response.error())) {
            if (d.writer) d.discard();
            return std::unexpected(std::move(stopped->text));
        }
        const auto& error = std::get<net::HttpError>(response.error());
        if (error.kind == net::ErrorKind::Body) {
            d.discard();
            return std::unexpected("Erro ao receber chunk (offset " + std::to_string(d.downloaded) +
                                   "): " + error.description);
        }
        return std::unexpected("Falha ao conectar em '" + d.url + "': " + error.description);
    }

    if (auto flushed = d.writer->flush(); !flushed) {
        d.discard();
        return std::unexpected("Falha ao sincronizar arquivo com disco: " + flushed.error());
    }
    d.writer->close();  // the writer has seen every byte: the digest is complete

    const std::string actual = d.sha.hex_digest();
    const std::string expected = unicode_lower(expected_sha256);
    if (actual != expected) {
        d.discard();
        return std::unexpected("Falha na verificação SHA-256.\n  Esperado: " + expected + "\n  Recebido: " + actual);
    }

    if (auto moved = platform::rename_replacing(d.temp, platform::path_from_utf8(dest_path)); !moved) {
        return std::unexpected("Falha ao mover '" + d.temp_text + "' \u2192 '" + std::string(dest_path) +
                               "': " + moved.error());
    }
    return Json(nullptr);
}

}  // namespace lunvar::install
