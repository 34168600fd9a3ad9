#include "update/updater.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>

#include "config.hpp"
#include "net/http_client.hpp"
#include "platform/environment.hpp"
#include "platform/exec_mode.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/os_error.hpp"
#include "platform/spawn.hpp"
#include "update/installer.hpp"
#include "update/installer_archive.hpp"
#include "update/manifest.hpp"
#include "update/minisign.hpp"
#include "update/semver.hpp"
#include "update/test_probe.hpp"

namespace lunvar::update {

namespace {

// A release found by a check, kept until the process ends so the page can name it by rid.
struct Release {
    std::string version;
    SelectedEntry selected;
};

std::string user_agent() { return "LunvarLauncher-updater/" + std::string(config::kVersion); }

std::string http_failure(const net::GetError& error) {
    if (const auto* stopped = std::get_if<net::StoppedByCaller>(&error)) return stopped->text;
    return std::get<net::HttpError>(error).description;
}

// Content-Length as the page receives it: the header's value when it is a decimal number.
Json content_length_of(const net::ResponseHead& head) {
    if (!head.content_length_header) return nullptr;
    const auto& text = *head.content_length_header;
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return nullptr;
    return std::stoull(text);
}

// Removes what an installation made when it does not go ahead: a refused installer leaves
// nothing behind.
void discard(const std::filesystem::path& folder) { (void)platform::remove_tree(folder); }

// The first bytes of a file, enough to tell what kind of payload it is.
std::expected<std::vector<std::uint8_t>, std::string> leading_bytes(const std::filesystem::path& file) {
    auto in = platform::File::open_for_read(file);
    if (!in) return std::unexpected("Falha ao ler " + platform::in_quotes(file) + ": " + in.error());
    std::vector<std::uint8_t> bytes(8);
    std::size_t got = 0;
    while (got < bytes.size()) {
        auto n = in->read_at(got, std::span(bytes).subspan(got));
        if (!n) return std::unexpected("Falha ao ler " + platform::in_quotes(file) + ": " + n.error());
        if (*n == 0) break;
        got += *n;
    }
    bytes.resize(got);
    return bytes;
}

std::string join(std::span<const std::string> parts) {
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : " ") + part;
    return out;
}

// The update endpoint's answer to one GET: its status and body, or the failure's full text.
struct EndpointAnswer {
    int status = 0;
    std::string body;
};
using Fetched = std::expected<EndpointAnswer, std::string>;

Fetched fetch_manifest(const RuntimeSettings& settings) {
    net::ClientOptions options{.ca_pem = settings.ca_pem, .user_agent = user_agent()};
    options.stall_timeout = settings.http_stall_timeout;
    options.total_timeout = settings.http_document_timeout;
    auto client = net::HttpClient::create(std::move(options));
    if (!client) return std::unexpected("Falha ao consultar atualizações: " + client.error().description);

    EndpointAnswer answer;
    net::Handlers handlers;
    handlers.on_head = [](const net::ResponseHead&) -> std::expected<void, std::string> { return {}; };
    handlers.on_body = [&](std::span<const std::uint8_t> piece) -> std::expected<void, std::string> {
        // An endless or oversized body is cut off as it arrives, not once memory has run out.
        if (piece.size() > kMaxManifestBytes - answer.body.size()) {
            return std::unexpected("o manifesto passa de " + std::to_string(kMaxManifestBytes) + " bytes");
        }
        try {  // nothing may be thrown through the HTTP library's C frames
            answer.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        } catch (const std::exception&) {
            return std::unexpected(std::string("memória insuficiente para o manifesto"));
        }
        return {};
    };
    const std::string accept = "Accept: application/json";
    const auto head = client->get(settings.updater_endpoint, handlers, std::span(&accept, 1));
    if (!head) return std::unexpected("Falha ao consultar atualizações: " + http_failure(head.error()));
    answer.status = head->status;
    return answer;
}

// The early request's outcome and how long it took to come.
struct EarlyAnswer {
    Fetched fetched;
    std::chrono::steady_clock::duration took{};
};

}  // namespace

struct Updater::State {
    UpdaterOptions options;
    std::mutex mutex;  // check and download run on different worker threads
    std::map<std::uint64_t, Release> releases;
    std::uint64_t next_rid = 1;
    // The first check's request, asked while the page was still loading (see prefetch_check).
    std::future<EarlyAnswer> early;
    std::chrono::steady_clock::time_point early_asked;

    // The early answer, once: none when nothing was asked early or it was asked too long ago.
    [[nodiscard]] std::optional<EarlyAnswer> take_early() {
        std::future<EarlyAnswer> answer;
        {
            std::lock_guard lock(mutex);
            if (!early.valid() || std::chrono::steady_clock::now() - early_asked > options.early_answer_life) {
                early = {};
                return std::nullopt;
            }
            answer = std::move(early);
        }
        try {
            return answer.get();
        } catch (const std::future_error&) {  // dropped unrun by a pool that was stopping
            return std::nullopt;
        }
    }

    [[nodiscard]] platform::UpdateTarget target() const { return options.target.value_or(platform::update_target()); }

    // "{product}-{version}-updater-XXXXXX", new, in the temporary folder.
    [[nodiscard]] std::expected<std::filesystem::path, std::string> make_temp_folder(const std::string& version) const {
        const auto root = options.temp_root.empty() ? platform::temp_root() : options.temp_root;
        for (int attempt = 0;; ++attempt) {
            const auto folder = root / temp_folder_name(config::kProductName, version, random_suffix());
            std::error_code ec;
            if (std::filesystem::create_directory(folder, ec)) return folder;
            if (ec || attempt == 20) {
                return std::unexpected("Falha ao criar a pasta temporária " + platform::in_quotes(folder) + ": " +
                                       (ec ? platform::os_error_text(ec) : std::string("o nome já existe")));
            }
        }
    }

    // The verified download stands at `payload` inside `folder`; on failure the caller removes the folder.
    CommandResult install(const AppHandle& app, const Release& release, const std::filesystem::path& folder,
                          const std::filesystem::path& payload);
    CommandResult install_windows(const AppHandle& app, const Release& release, const std::filesystem::path& folder,
                                  const std::filesystem::path& payload, PayloadKind kind);
    CommandResult install_executable(const AppHandle& app, const Release& release, const std::filesystem::path& folder,
                                     const std::filesystem::path& payload, PayloadKind kind);
};

Updater::Updater() : Updater(UpdaterOptions{}) {}
Updater::Updater(UpdaterOptions options) : m_state(std::make_unique<State>()) { m_state->options = std::move(options); }
Updater::~Updater() = default;

std::function<void()> Updater::prefetch_check(const AppHandle& app) {
    auto request = std::make_shared<std::packaged_task<EarlyAnswer()>>([&settings = app.settings] {
        const auto start = std::chrono::steady_clock::now();
        auto fetched = fetch_manifest(settings);
        return EarlyAnswer{std::move(fetched), std::chrono::steady_clock::now() - start};
    });
    {
        std::lock_guard lock(m_state->mutex);
        m_state->early = request->get_future();
        m_state->early_asked = std::chrono::steady_clock::now();
    }
    return [request] { (*request)(); };
}

CommandResult Updater::check(const AppHandle& app) {
    std::optional<Fetched> fetched;
    if (auto early = m_state->take_early()) {
        // A failure that came only after the stall bound is this check's outcome too: the player
        // waits once on a silent peer. An error status or a quick failure is asked once more.
        const bool answered = early->fetched && early->fetched->status >= 200 && early->fetched->status <= 299;
        if (answered || (!early->fetched && early->took >= app.settings.http_stall_timeout)) {
            fetched = std::move(early->fetched);
        }
    }
    // Nothing asked early, asked too long ago, or no usable answer came: this check asks itself.
    if (!fetched) fetched = fetch_manifest(app.settings);
    if (!*fetched) return std::unexpected(fetched->error());
    const auto& [status, body] = **fetched;
    if (status == 204) return nullptr;
    if (status < 200 || status > 299) {
        return std::unexpected("Nenhuma versão válida do launcher foi encontrada (status " + net::status_text(status) +
                               ").");
    }

    auto parsed = parse_manifest_text(body);
    if (!parsed) return std::unexpected(parsed.error());
    const auto* manifest = &parsed->manifest;
    auto entry = select_platform(*manifest, m_state->target().platform_keys);
    if (!entry) return std::unexpected("Manifesto de atualização inválido: " + entry.error());

    const auto running = parse_semver(config::kVersion);
    if (compare(manifest->semver, *running) <= 0) return nullptr;

    std::uint64_t rid;
    {
        std::lock_guard lock(m_state->mutex);
        rid = m_state->next_rid++;
        m_state->releases[rid] = Release{manifest->version, std::move(*entry)};
    }
    return describe_release(rid, config::kVersion, *parsed);
}

CommandResult Updater::download_and_install(const AppHandle& app, std::uint64_t rid, const Channel& on_event) {
    Release release;
    {
        std::lock_guard lock(m_state->mutex);
        const auto it = m_state->releases.find(rid);
        if (it == m_state->releases.end()) {
            return std::unexpected("Nenhuma atualização conhecida com o identificador " + std::to_string(rid) + ".");
        }
        release = it->second;
    }

    // Key and signature are read before any byte arrives; the data is checked as it streams to
    // disk, so memory stays flat whatever the installer's size.
    auto verifier = ReleaseVerifier::create(app.settings.updater_pubkey, release.selected.entry.signature,
                                            m_state->options.legacy_signed_limit);
    if (!verifier) return std::unexpected(verifier.error());

    net::ClientOptions options{.ca_pem = app.settings.ca_pem, .user_agent = user_agent()};
    options.stall_timeout = app.settings.http_stall_timeout;
    auto client = net::HttpClient::create(std::move(options));
    if (!client) return std::unexpected("Falha ao baixar a atualização: " + client.error().description);

    // The bytes go to a file in the installation's own temporary folder, which is removed whole
    // unless the verified installer is handed over from it.
    std::optional<std::filesystem::path> folder;
    std::filesystem::path payload_path;
    platform::File payload;
    Json content_length = nullptr;
    bool started = false;
    net::Handlers handlers;
    handlers.on_head = [&](const net::ResponseHead& head) -> std::expected<void, std::string> {
        if (head.status < 200 || head.status > 299) {
            return std::unexpected("Download request failed with status: " + net::status_text(head.status));
        }
        content_length = content_length_of(head);
        auto made = m_state->make_temp_folder(release.version);
        if (!made) return std::unexpected(made.error());
        folder = *made;
        payload_path = *folder / installer_file_name(config::kProductName, release.version, ".download");
        auto file = platform::File::create_own(payload_path);
        if (!file) return std::unexpected("Falha ao gravar " + platform::in_quotes(payload_path) + ": " + file.error());
        payload = std::move(*file);
        return {};
    };
    handlers.on_body = [&](std::span<const std::uint8_t> piece) -> std::expected<void, std::string> {
        if (!started) {
            started = true;
            on_event.send(Json{{"event", "Started"}, {"data", {{"contentLength", content_length}}}});
        }
        if (auto fed = verifier->update(piece); !fed) return std::unexpected(fed.error());
        if (auto written = payload.write_all(piece); !written) {
            return std::unexpected("Falha ao gravar " + platform::in_quotes(payload_path) + ": " + written.error());
        }
        on_event.send(Json{{"event", "Progress"}, {"data", {{"chunkLength", piece.size()}}}});
        return {};
    };
    const auto fail = [&](std::string text) -> CommandResult {
        (void)payload.close();
        if (folder) discard(*folder);
        return std::unexpected(std::move(text));
    };
    const std::string accept = "Accept: application/octet-stream";
    const auto head = client->get(release.selected.entry.url, handlers, std::span(&accept, 1));
    if (!head) {
        if (std::holds_alternative<net::StoppedByCaller>(head.error())) return fail(http_failure(head.error()));
        return fail("Falha ao baixar a atualização: " + http_failure(head.error()));
    }
    on_event.send(Json{{"event", "Finished"}});
    if (auto closed = payload.close(); !closed) {
        return fail("Falha ao gravar " + platform::in_quotes(payload_path) + ": " + closed.error());
    }
    if (auto verified = verifier->finish(release_comment(release.version, release.selected.key)); !verified) {
        return fail(verified.error());
    }
    if (!folder) return fail("Formato inválido: o arquivo baixado está vazio.");  // no head: nothing was received

    auto result = m_state->install(app, release, *folder, payload_path);
    if (!result) discard(*folder);
    return result;
}

CommandResult Updater::State::install(const AppHandle& app, const Release& release, const std::filesystem::path& folder,
                                      const std::filesystem::path& payload) {
    auto leading = leading_bytes(payload);
    if (!leading) return std::unexpected(leading.error());
    const auto kind = detect_payload_kind(*leading);
    if (target().kind == platform::HandoverKind::installer) return install_windows(app, release, folder, payload, kind);
    return install_executable(app, release, folder, payload, kind);
}

CommandResult Updater::State::install_windows(const AppHandle& app, const Release& release,
                                              const std::filesystem::path& folder, const std::filesystem::path& payload,
                                              PayloadKind kind) {
    if (kind != PayloadKind::zip && kind != PayloadKind::nsis && kind != PayloadKind::msi) {
        return std::unexpected(std::string("Formato inválido: o arquivo baixado não é um instalador."));
    }
    std::filesystem::path installer;
    bool is_msi = kind == PayloadKind::msi;
    if (kind == PayloadKind::zip) {
        // The archive is unpacked beside itself and then goes; it is no installer of its own
        // (its name ends in neither .exe nor .msi).
        auto unpacked = unpack_archive(payload, folder);
        (void)platform::remove_file(payload);
        if (!unpacked) return std::unexpected(unpacked.error());
        auto found = find_installer(folder);
        if (!found) return std::unexpected(found.error());
        installer = *found;
        auto ext = platform::path_to_utf8(installer.extension());
        is_msi = ext.size() == 4 && (ext[1] | 0x20) == 'm';  // ".msi" in any case; the other choice is ".exe"
    } else {
        installer = folder / installer_file_name(config::kProductName, release.version, is_msi ? ".msi" : ".exe");
        test_probe::before_installer_rename(payload);
        if (auto named = platform::rename_replacing(payload, installer); !named) {
            return std::unexpected("Falha ao gravar " + platform::in_quotes(installer) + ": " + named.error());
        }
    }

    const auto mode = parse_install_mode(config::kWindowsInstallMode).value_or(InstallMode::passive);
    const auto& args = app.settings.launcher_args;
    const std::filesystem::path program =
        is_msi ? platform::path_from_utf8(msiexec_path(platform::environment_text("SYSTEMROOT"))) : installer;
    const std::string parameters =
        is_msi ? msi_parameters(mode, platform::path_to_utf8(installer), args) : nsis_parameters(mode, args);

    if (!app.settings.handover) {
        if (auto sent = app.events.emit("installer",
                                        Json{{"file", platform::path_to_utf8(program)}, {"parameters", parameters}});
            !sent) {
            return std::unexpected(sent.error());
        }
        return nullptr;
    }
    app.shell.cleanup_before_exit();
    // Exiting after a failed start would make the launcher vanish without an update, and
    // every later start would do the same; the page reports the failure instead.
    if (auto opened = platform::shell_open(program, parameters); !opened) {
        return std::unexpected("Não foi possível iniciar o instalador da atualização: " + opened.error());
    }
    app.shell.exit_process(0);
    return nullptr;  // exit_process does not return
}

CommandResult Updater::State::install_executable(const AppHandle& app, const Release& release,
                                                 const std::filesystem::path& folder,
                                                 const std::filesystem::path& payload, PayloadKind kind) {
    if (kind != PayloadKind::elf) {
        return std::unexpected(std::string("Formato inválido: o arquivo baixado não é um executável do launcher."));
    }
    const auto& args = app.settings.launcher_args;

    if (!app.settings.handover) {
        // Nothing replaces the running launcher here: the verified file is left in the
        // temporary folder for whoever asked to see it.
        const auto file = folder / installer_file_name(config::kProductName, release.version, "");
        if (auto named = platform::rename_replacing(payload, file); !named) {
            return std::unexpected("Falha ao gravar " + platform::in_quotes(file) + ": " + named.error());
        }
        if (auto marked = platform::make_executable(file); !marked) {
            return std::unexpected("Falha ao gravar " + platform::in_quotes(file) + ": " + marked.error());
        }
        if (auto sent =
                app.events.emit("installer", Json{{"file", platform::path_to_utf8(file)}, {"parameters", join(args)}});
            !sent) {
            return std::unexpected(sent.error());
        }
        return nullptr;
    }

    std::filesystem::path target = options.launcher_file;
    if (target.empty()) {
        auto running = platform::running_executable();
        if (!running) return std::unexpected(running.error());
        target = *running;
    }
    // The new launcher is put in place beside the old one as a whole file; it is read back
    // once, after verification, as the replacement writes it out.
    auto bytes = platform::read_whole_file(payload);
    if (!bytes) return std::unexpected("Falha ao ler " + platform::in_quotes(payload) + ": " + bytes.error());
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    if (auto replaced = platform::replace_file(target, data); !replaced) {
        return std::unexpected("Falha ao instalar a atualização: " + replaced.error());
    }
    discard(folder);
    app.shell.cleanup_before_exit();
    if (auto started = platform::spawn_detached(target, {}, args); !started) {
        return std::unexpected("Não foi possível iniciar o launcher atualizado: Falha ao iniciar " +
                               platform::in_quotes(target) + ": " + started.error());
    }
    app.shell.exit_process(0);
    return nullptr;  // exit_process does not return
}

}  // namespace lunvar::update
