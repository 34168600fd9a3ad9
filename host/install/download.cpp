// download_game_update: the game archive streamed to "<destPath>.part" while its SHA-256 is
// computed in the same pass, then moved onto destPath once the digest matches. A ".part" left by
// a launcher that ended mid-download is continued with a ranged request when the record beside it
// names the same transfer and the server still has the same file; without one, the previous
// archive at destPath is used to rebuild the new one when the server publishes its index
// (rebuild.hpp). One call at a time writes a destination (download_registry.hpp).
#include <algorithm>
#include <memory>
#include <system_error>
#include <vector>

#include "install/block_writer.hpp"
#include "install/commands.hpp"
#include "install/download_registry.hpp"
#include "install/progress.hpp"
#include "install/rebuild.hpp"
#include "install/resume.hpp"
#include "install/sha256.hpp"
#include "install/space.hpp"
#include "net/http_client.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/os_error.hpp"
#include "text/text.hpp"

namespace lunvar::install {

namespace {

constexpr std::string_view kProgressEvent = "game-download-progress";

// Sends one progress event, with the download's one text for an event the page cannot take.
std::expected<void, std::string> send_progress(const AppHandle& app, const Json& payload) {
    if (auto sent = app.events.emit(kProgressEvent, payload); !sent) {
        return std::unexpected("Falha ao emitir progresso IPC: " + sent.error());
    }
    return {};
}
constexpr std::size_t kRecordMaxBytes = 16 * 1024;

// Answers to a request for the rest that say nothing about the file itself: a server in
// maintenance, an expired signed address, a busy or throttling server. The unfinished file and
// its record stay for the next call.
bool says_nothing_about_file(int status) {
    return (status >= 500 && status <= 599) || status == 401 || status == 403 || status == 408 || status == 429;
}

std::string move_failed(std::string_view temp_text, std::string_view dest_path, std::string_view error) {
    return "Falha ao mover '" + std::string(temp_text) + "' \u2192 '" + std::string(dest_path) +
           "': " + std::string(error);
}

// The working state of one call.
struct Download {
    explicit Download(const AppHandle& handle) : app(handle) {}
    const AppHandle& app;
    std::string url;
    std::string expected;  // lower-cased
    std::filesystem::path temp;
    std::string temp_text;
    std::filesystem::path record_path;
    std::filesystem::path folder;  // destPath's folder, where both files take their room
    std::string folder_text;

    std::optional<std::uint64_t> total;
    std::uint64_t downloaded = 0;
    Sha256 sha;
    std::unique_ptr<BlockWriter> writer;  // set once the temporary file is open

    // The transfer the temporary file belongs to, when the server can continue it.
    std::optional<ResumeRecord> record;
    // The unfinished temporary file taken up, open for writing at its end until the answer to
    // the request for the rest decides whether it is continued.
    platform::File unfinished;
    // Bytes already in the temporary file that the request asks the server to continue; 0 asks
    // for the whole file.
    std::uint64_t offset = 0;
    // The answer to a request for the rest did not continue the file: ask again for all of it.
    bool start_over = false;
    // The digest covers bytes that this call did not receive from a request for the whole file.
    bool used_earlier_bytes = false;
    // The answer said nothing about the file: what is on disk stays for the next call.
    bool keep_unfinished = false;
    // The disk has no room for what the answer would write; nothing on disk was touched.
    std::optional<std::string> no_room;
    // The size of the temporary file when it is the verified whole file that a move failed to place.
    std::optional<std::uint64_t> verified_whole;

    // The size of a leftover temporary file, whose room a new one of that name takes over.
    [[nodiscard]] std::uint64_t leftover_size() const {
        std::error_code ec;
        const auto size = std::filesystem::file_size(temp, ec);
        return ec ? 0 : size;
    }

    // Refuses, before anything is written, a download that cannot fit: `writes` more bytes
    // beside what is there, `reused` of them going into the room of a leftover that is replaced.
    std::expected<void, std::string> check_room(std::uint64_t writes, std::uint64_t reused) {
        if (auto refused = refuse_for_space(folder, folder_text, writes > reused ? writes - reused : 0)) {
            no_room = std::move(refused);
            return std::unexpected(*no_room);
        }
        return {};
    }

    // Takes up an unfinished temporary file of the same transfer: its bytes are hashed now, so
    // that the digest at the end covers the whole file. Only a regular file with one link is
    // taken up, never what a planted link, FIFO or second name leads to.
    void take_up_unfinished() {
        auto text = platform::read_whole_file(record_path, kRecordMaxBytes);
        if (!text) return;
        auto found = parse_resume_record(*text);
        if (!found || found->url != url || found->sha256 != expected) return;
        auto file = platform::File::open_own(temp);
        if (!file) return;
        const auto size = file->size();
        if (!size || *size == 0 || *size > found->length) return;
        // A whole file is asked for again (a range that starts at its end has nothing to send)
        // unless it is the verified file a failed move left: hashed again, it needs no request.
        const bool whole = *size == found->length;
        if (!whole && found->validator.empty()) return;
        std::vector<std::uint8_t> buffer(BlockWriter::kBufferSize);
        for (std::uint64_t at = 0; at < *size;) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), *size - at));
            const auto got = file->read_at(at, std::span(buffer).first(want));
            if (!got || *got == 0) {
                sha = Sha256();
                return;
            }
            sha.update(std::span(buffer).first(*got));
            at += *got;
        }
        if (whole) {
            if (sha.hex_digest() == expected) verified_whole = *size;
            sha = Sha256();
            return;
        }
        record = std::move(found);
        unfinished = std::move(*file);
        offset = *size;
    }

    [[nodiscard]] std::vector<std::string> request_headers() const {
        if (offset == 0) return {};
        return {"Range: bytes=" + std::to_string(offset) + "-", "If-Range: " + record->validator};
    }

    // The verified file onto destPath. When the move fails, a record names the file as whole, so
    // that the next call hashes it again and moves it without a download.
    CommandResult move_into_place(const std::filesystem::path& dest) {
        const auto length = leftover_size();
        if (auto moved = platform::rename_replacing(temp, dest); !moved) {
            const ResumeRecord whole{url, expected, {}, length};
            (void)platform::write_file_atomically(record_path, resume_record_text(whole));
            return std::unexpected(move_failed(temp_text, platform::path_to_utf8(dest), moved.error()));
        }
        (void)platform::remove_file(record_path);
        return Json(nullptr);
    }

    // Back to the state of a call that found nothing to continue.
    void forget_unfinished() {
        (void)unfinished.close();
        offset = 0;
        record.reset();
        sha = Sha256();
    }

    std::expected<void, std::string> on_head(const net::ResponseHead& head) {
        if (offset > 0) {
            if (head.status == 206) {
                if (!continues_file(head, *record, offset)) return refuse_range();
                if (auto room = check_room(record->length - offset, 0); !room) return room;
                total = record->length;
                downloaded = offset;
                used_earlier_bytes = true;
                return open_writer(std::move(unfinished));
            }
            if (head.status == 416) return refuse_range();
            keep_unfinished = says_nothing_about_file(head.status);
            // Any other answer is about the whole file: no ranges here, the file changed or is gone.
            if (!keep_unfinished) forget_unfinished();
        }
        if (head.status < 200 || head.status > 299) {
            return std::unexpected("Servidor retornou HTTP " + net::status_text(head.status) + " para '" + url + "'");
        }
        total = head.content_length;
        // Without a length nothing can be compared: the disk may still fill up on the way.
        if (total) {
            if (auto room = check_room(*total, leftover_size()); !room) return room;
        }
        (void)platform::remove_file(record_path);
        auto created = platform::File::create_own(temp);
        if (!created) return open_failed(created.error());
        if (auto opened = open_writer(std::move(*created)); !opened) return opened;
        // Written once the file is empty, so a record never stands beside bytes of another transfer.
        if (auto resumable = resumable_answer(head, url, expected)) {
            if (platform::write_file_atomically(record_path, resume_record_text(*resumable))) {
                record = std::move(resumable);
            }
        }
        return {};
    }

    std::expected<void, std::string> refuse_range() {
        start_over = true;
        return std::unexpected(std::string());
    }

    std::expected<void, std::string> open_failed(const std::string& error) const {
        return std::unexpected("Não foi possível criar arquivo temporário '" + temp_text + "': " + error);
    }

    std::expected<void, std::string> open_writer(platform::File file) {
        // The digest is taken by the writer as the bytes go to disk (before each write), which
        // keeps hashing off the receiving thread.
        writer = std::make_unique<BlockWriter>(std::move(file),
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
        return send_progress(app, progress_payload(downloaded, total));
    }

    // A body that broke off leaves what arrived for the next call, when the server can send the
    // rest; true when it was kept.
    bool keep_for_later() {
        if (!record || !writer) return false;
        const bool flushed = writer->flush().has_value();
        writer->close();
        return flushed;
    }

    // The temporary file and its record go, whatever the deletions say.
    void discard() {
        if (writer) writer->close();
        (void)unfinished.close();
        (void)platform::remove_file(temp);
        (void)platform::remove_file(record_path);
    }

    // One request (two when the answer to a request for the rest is refused), the body on disk
    // and flushed; the digest is then complete.
    std::expected<void, std::string> fetch(net::HttpClient& client) {
        const net::Handlers handlers{[this](const net::ResponseHead& head) { return on_head(head); },
                                     [this](std::span<const std::uint8_t> piece) { return on_body(piece); }};
        auto response = client.get(url, handlers, request_headers());
        if (!response && start_over) {
            start_over = false;
            forget_unfinished();
            response = client.get(url, handlers);
        }
        if (!response) {
            if (auto* stopped = std::get_if<net::StoppedByCaller>(&response.error())) {
                if (keep_unfinished || no_room) {
                    (void)unfinished.close();
                } else {
                    discard();
                }
                return std::unexpected(std::move(stopped->text));
            }
            const auto& error = std::get<net::HttpError>(response.error());
            if (error.kind == net::ErrorKind::body) {
                if (!keep_for_later()) discard();
                return std::unexpected("Erro ao receber chunk (offset " + std::to_string(downloaded) +
                                       "): " + error.description);
            }
            // Nothing was learnt about the file: an unfinished one stays for the next try.
            return std::unexpected("Falha ao conectar em '" + url + "': " + error.description);
        }
        if (auto flushed = writer->flush(); !flushed) {
            discard();
            return std::unexpected("Falha ao sincronizar arquivo com disco: " + flushed.error());
        }
        writer->close();  // the writer has seen every byte: the digest is complete
        return {};
    }

    // Drops everything of the first attempt, for a request of the whole file from zero.
    void start_from_zero() {
        discard();
        writer.reset();
        forget_unfinished();
        total.reset();
        downloaded = 0;
        used_earlier_bytes = false;
        keep_unfinished = false;
    }
};

// The kept archive is already the published one: a repair, or an update the player re-runs
// after a later step failed, needs no request at all. One read of it; the bar still completes.
// Not with a ".part" pending: that is a transfer this call must finish or drop.
std::optional<CommandResult> kept_archive(const AppHandle& app, const std::filesystem::path& dest,
                                          const std::filesystem::path& temp, std::string_view expected) {
    std::error_code ec;
    if (std::filesystem::symlink_status(temp, ec).type() != std::filesystem::file_type::not_found) return std::nullopt;
    if (auto kind = platform::path_kind(dest); !kind || *kind != platform::PathKind::file) return std::nullopt;
    auto digest = sha256_of_file(dest);
    if (!digest || *digest != expected) return std::nullopt;
    const auto size = std::filesystem::file_size(dest, ec);
    if (ec) return std::nullopt;
    if (auto sent = send_progress(app, progress_payload(size, size)); !sent) return std::unexpected(sent.error());
    return Json(nullptr);
}

// What stands at destPath and is no file would only fail the move after the whole download:
// it fails now, with the text the move would give. A link is replaced by the move, never followed.
std::optional<std::string> refuse_destination(const std::filesystem::path& dest, std::string_view temp_text,
                                              std::string_view dest_path) {
    std::error_code ec;
    const auto type = std::filesystem::symlink_status(dest, ec).type();
    if (ec || type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::regular ||
        type == std::filesystem::file_type::symlink) {
        return std::nullopt;
    }
    const auto word =
        type == std::filesystem::file_type::directory ? std::errc::is_a_directory : std::errc::file_exists;
    return move_failed(temp_text, dest_path, platform::os_error_text(std::make_error_code(word)));
}

CommandResult download_once(const AppHandle& app, std::string_view url, std::string_view dest_path,
                            std::string_view expected_sha256) {
    if (auto refused =
            refuse_destination(platform::path_from_utf8(dest_path), std::string(dest_path) + ".part", dest_path)) {
        return std::unexpected(std::move(*refused));
    }
    const auto lowered = text::unicode_lower(expected_sha256);
    if (auto kept = kept_archive(app, platform::path_from_utf8(dest_path),
                                 platform::path_from_utf8(std::string(dest_path) + ".part"), lowered)) {
        return std::move(*kept);
    }
    net::ClientOptions options;
    options.ca_pem = app.settings.ca_pem;
    options.stall_timeout = app.settings.http_stall_timeout;
    auto client = net::HttpClient::create(std::move(options));
    if (!client) return std::unexpected("Falha ao construir cliente HTTP: " + client.error().description);

    Download d{app};
    d.url = std::string(url);
    d.expected = text::unicode_lower(expected_sha256);
    d.temp_text = std::string(dest_path) + ".part";
    d.temp = platform::path_from_utf8(d.temp_text);
    d.record_path = platform::path_from_utf8(d.temp_text + ".json");
    const auto dest = platform::path_from_utf8(dest_path);
    d.folder = dest.parent_path();
    d.folder_text = platform::path_to_utf8(d.folder.empty() ? std::filesystem::path(".") : d.folder);
    d.take_up_unfinished();
    if (d.verified_whole) {
        if (auto sent = send_progress(app, progress_payload(*d.verified_whole, *d.verified_whole)); !sent) {
            return std::unexpected(sent.error());
        }
        return d.move_into_place(dest);
    }

    // With nothing to continue, the previous archive at destPath may hold most of the new one.
    // Whatever keeps the rebuild from finishing leaves no ".part" and the whole file is fetched.
    std::optional<std::string> rebuilt;
    if (d.offset == 0) {
        RebuildCall call{app, d.url, d.expected, dest, d.temp, {}};
        call.before_writing = [&d](std::uint64_t length) {
            if (auto room = d.check_room(length, d.leftover_size()); !room) return room;
            // A record that was not taken up names nothing usable; it must not outlive the
            // bytes that the rebuild writes into the ".part".
            (void)platform::remove_file(d.record_path);
            return std::expected<void, std::string>();
        };
        if (auto done = rebuild_from_previous(call, *client)) {
            rebuilt = std::move(done->digest);
            d.used_earlier_bytes = true;
        } else if (d.no_room) {
            return std::unexpected(*d.no_room);
        }
    }
    std::string actual;
    if (rebuilt) {
        actual = std::move(*rebuilt);
    } else {
        if (auto fetched = d.fetch(*client); !fetched) return std::unexpected(fetched.error());
        actual = d.sha.hex_digest();
    }
    // A continued file can hold bytes that never reached the device before a power loss, and a
    // rebuilt one bytes of the previous archive; the published archive is blamed only after one
    // download of the whole of it in this call.
    if (actual != d.expected && d.used_earlier_bytes) {
        d.start_from_zero();
        if (auto fetched = d.fetch(*client); !fetched) return std::unexpected(fetched.error());
        actual = d.sha.hex_digest();
    }
    if (actual != d.expected) {
        d.discard();
        return std::unexpected("Falha na verificação SHA-256.\n  Esperado: " + d.expected + "\n  Recebido: " + actual);
    }
    return d.move_into_place(dest);
}

}  // namespace

CommandResult download_game_update(const AppHandle& app, std::string_view url, std::string_view dest_path,
                                   std::string_view expected_sha256) {
    // The folder must stand when the call starts: it is resolved once, for the one writer of each
    // file, and a folder that appears during the call cannot give one file a second name.
    const auto dest = platform::path_from_utf8(dest_path);
    const auto folder = dest.parent_path().empty() ? std::filesystem::path(".") : dest.parent_path();
    if (auto kind = platform::path_kind(folder); !kind || *kind != platform::PathKind::folder) {
        const auto why =
            kind ? platform::os_error_text(std::make_error_code(std::errc::not_a_directory)) : kind.error();
        return std::unexpected("Não foi possível criar arquivo temporário '" + std::string(dest_path) +
                               ".part': " + why);
    }
    return game_downloads().run(dest_path, url, expected_sha256,
                                [&] { return download_once(app, url, dest_path, expected_sha256); });
}

}  // namespace lunvar::install
