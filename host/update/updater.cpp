#include "update/updater.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>

#include "config.hpp"
#include "net/http_client.hpp"
#include "platform/folders.hpp"
#include "platform/os_error.hpp"
#include "update/installer.hpp"
#include "update/installer_archive.hpp"
#include "update/manifest.hpp"
#include "update/minisign.hpp"
#include "update/semver.hpp"

namespace lunvar::update {

namespace {

// A release found by a check, kept until the process ends so the page can name it by rid.
struct Release {
    std::string version;
    UpdatePlatformEntry entry;
};

constexpr std::uint64_t kReserveLimit = 256ull << 20;

std::string user_agent() { return "LunvarLauncher-updater/" + std::string(config::kVersion); }

std::string in_quotes(const std::filesystem::path& path) { return "'" + platform::path_to_utf8(path) + "'"; }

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

std::expected<void, std::string> write_bytes(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (out) out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (out) out.close();
    if (!out) return std::unexpected("Falha ao gravar " + in_quotes(file) + ": " + platform::last_os_error_text());
    return {};
}

std::string join(std::span<const std::string> parts) {
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : " ") + part;
    return out;
}

}  // namespace

struct Updater::State {
    UpdaterOptions options;
    std::mutex mutex;  // check and download run on different worker threads
    std::map<std::uint64_t, Release> releases;
    std::uint64_t next_rid = 1;

    [[nodiscard]] platform::UpdateTarget target() const { return options.target.value_or(platform::update_target()); }

    // "{product}-{version}-updater-XXXXXX", new, in the temporary folder.
    [[nodiscard]] std::expected<std::filesystem::path, std::string> make_temp_folder(const std::string& version) const {
        const auto root = options.temp_root.empty() ? platform::temp_root() : options.temp_root;
        for (int attempt = 0;; ++attempt) {
            const auto folder = root / temp_folder_name(config::kProductName, version, random_suffix());
            std::error_code ec;
            if (std::filesystem::create_directory(folder, ec)) return folder;
            if (ec || attempt == 20) {
                return std::unexpected("Falha ao criar a pasta temporária " + in_quotes(folder) + ": " +
                                       (ec ? platform::os_error_text(ec) : std::string("o nome já existe")));
            }
        }
    }

    CommandResult install(const AppHandle& app, const Release& release, std::span<const std::uint8_t> payload);
    CommandResult install_windows(const AppHandle& app, const Release& release, std::span<const std::uint8_t> payload);
    CommandResult install_executable(const AppHandle& app, const Release& release,
                                     std::span<const std::uint8_t> payload);
};

Updater::Updater() : Updater(UpdaterOptions{}) {}
Updater::Updater(UpdaterOptions options) : m_state(std::make_unique<State>()) { m_state->options = std::move(options); }
Updater::~Updater() = default;

CommandResult Updater::check(const AppHandle& app) {
    auto client = net::HttpClient::create({.ca_pem = app.settings.ca_pem, .user_agent = user_agent()});
    if (!client) return std::unexpected("Falha ao consultar atualizações: " + client.error().description);

    std::string body;
    net::Handlers handlers;
    handlers.on_head = [](const net::ResponseHead&) -> std::expected<void, std::string> { return {}; };
    handlers.on_body = [&](std::span<const std::uint8_t> piece) -> std::expected<void, std::string> {
        try {  // nothing may be thrown through the HTTP library's C frames
            body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        } catch (const std::exception&) {
            return std::unexpected("Falha ao consultar atualizações: memória insuficiente para o manifesto");
        }
        return {};
    };
    const std::string accept = "Accept: application/json";
    const auto head = client->get(app.settings.updater_endpoint, handlers, std::span(&accept, 1));
    if (!head) return std::unexpected("Falha ao consultar atualizações: " + http_failure(head.error()));
    if (head->status == 204) return nullptr;
    if (head->status < 200 || head->status > 299) {
        return std::unexpected("Nenhuma versão válida do launcher foi encontrada (status " +
                               net::status_text(head->status) + ").");
    }

    const Json document = Json::parse(body, nullptr, false);
    if (document.is_discarded()) {
        return std::unexpected(std::string("O manifesto de atualização não é um JSON válido."));
    }
    auto manifest = read_manifest(document);
    if (!manifest) return std::unexpected("Manifesto de atualização inválido: " + manifest.error());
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
    return Json{
        {"rid", rid},
        {"currentVersion", config::kVersion},
        {"version", manifest->version},
        {"date", manifest->pub_date ? Json(*manifest->pub_date) : Json(nullptr)},
        {"body", manifest->notes ? Json(*manifest->notes) : Json(nullptr)},
        {"rawJson", document},
    };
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

    auto client = net::HttpClient::create({.ca_pem = app.settings.ca_pem, .user_agent = user_agent()});
    if (!client) return std::unexpected("Falha ao baixar a atualização: " + client.error().description);

    // The whole installer stays in memory: nothing reaches the disk before the signature holds.
    std::vector<std::uint8_t> payload;
    Json content_length = nullptr;
    bool started = false;
    net::Handlers handlers;
    handlers.on_head = [&](const net::ResponseHead& head) -> std::expected<void, std::string> {
        if (head.status < 200 || head.status > 299) {
            return std::unexpected("Download request failed with status: " + net::status_text(head.status));
        }
        content_length = content_length_of(head);
        // The announced length only sizes the first allocation, and only up to what an
        // installer plausibly is: a wrong header must not claim memory before any byte
        // arrives. Without the room, the buffer simply grows as the bytes come.
        if (head.content_length) {
            try {
                payload.reserve(static_cast<std::size_t>(std::min(*head.content_length, kReserveLimit)));
            } catch (const std::exception&) {
            }
        }
        return {};
    };
    handlers.on_body = [&](std::span<const std::uint8_t> piece) -> std::expected<void, std::string> {
        if (!started) {
            started = true;
            on_event.send(Json{{"event", "Started"}, {"data", {{"contentLength", content_length}}}});
        }
        // Nothing may be thrown through the HTTP library's C frames: running out of memory
        // ends the transfer as a failure of its own.
        try {
            payload.insert(payload.end(), piece.begin(), piece.end());
        } catch (const std::exception&) {
            return std::unexpected("Falha ao baixar a atualização: memória insuficiente após " +
                                   std::to_string(payload.size()) + " bytes");
        }
        on_event.send(Json{{"event", "Progress"}, {"data", {{"chunkLength", piece.size()}}}});
        return {};
    };
    const std::string accept = "Accept: application/octet-stream";
    const auto head = client->get(release.entry.url, handlers, std::span(&accept, 1));
    if (!head) {
        if (std::holds_alternative<net::StoppedByCaller>(head.error()))
            return std::unexpected(http_failure(head.error()));
        return std::unexpected("Falha ao baixar a atualização: " + http_failure(head.error()));
    }
    on_event.send(Json{{"event", "Finished"}});

    if (auto verified = verify_release(app.settings.updater_pubkey, release.entry.signature, payload); !verified) {
        return std::unexpected(verified.error());
    }
    return m_state->install(app, release, payload);
}

CommandResult Updater::State::install(const AppHandle& app, const Release& release,
                                      std::span<const std::uint8_t> payload) {
    if (target().kind == platform::HandoverKind::installer) return install_windows(app, release, payload);
    return install_executable(app, release, payload);
}

CommandResult Updater::State::install_windows(const AppHandle& app, const Release& release,
                                              std::span<const std::uint8_t> payload) {
    const auto kind = detect_payload_kind(payload);
    if (kind != PayloadKind::zip && kind != PayloadKind::nsis && kind != PayloadKind::msi) {
        return std::unexpected(std::string("Formato inválido: o arquivo baixado não é um instalador."));
    }
    auto folder = make_temp_folder(release.version);
    if (!folder) return std::unexpected(folder.error());

    std::filesystem::path installer;
    bool is_msi = kind == PayloadKind::msi;
    if (kind == PayloadKind::zip) {
        if (auto unpacked = unpack_archive(payload, *folder); !unpacked) return std::unexpected(unpacked.error());
        auto found = find_installer(*folder);
        if (!found) return std::unexpected(found.error());
        installer = *found;
        auto ext = platform::path_to_utf8(installer.extension());
        is_msi = ext.size() == 4 && (ext[1] | 0x20) == 'm';  // ".msi" in any case; the other choice is ".exe"
    } else {
        installer = *folder / installer_file_name(config::kProductName, release.version, is_msi ? ".msi" : ".exe");
        if (auto written = write_bytes(installer, payload); !written) return std::unexpected(written.error());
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
                                                 std::span<const std::uint8_t> payload) {
    if (detect_payload_kind(payload) != PayloadKind::elf) {
        return std::unexpected(std::string("Formato inválido: o arquivo baixado não é um executável do launcher."));
    }
    const auto& args = app.settings.launcher_args;

    if (!app.settings.handover) {
        // Nothing replaces the running launcher here: the verified file is left in the
        // temporary folder for whoever asked to see it.
        auto folder = make_temp_folder(release.version);
        if (!folder) return std::unexpected(folder.error());
        const auto file = *folder / installer_file_name(config::kProductName, release.version, "");
        if (auto written = write_bytes(file, payload); !written) return std::unexpected(written.error());
        std::error_code ec;
        std::filesystem::permissions(file,
                                     std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add, ec);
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
    if (auto replaced = platform::replace_file(target, payload); !replaced) {
        return std::unexpected("Falha ao instalar a atualização: " + replaced.error());
    }
    app.shell.cleanup_before_exit();
    if (auto started = platform::start_program(target, args); !started) {
        return std::unexpected("Não foi possível iniciar o launcher atualizado: " + started.error());
    }
    app.shell.exit_process(0);
    return nullptr;  // exit_process does not return
}

}  // namespace lunvar::update
