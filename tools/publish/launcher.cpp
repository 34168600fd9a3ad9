// `lunvar-publish launcher`: the signed launcher release and launcher_update.json, and
// their read-back with the launcher's own manifest reader and signature check.
#include <spawn.h>
#include <sys/wait.h>

#include <iostream>

#include "config.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/handover.hpp"
#include "publish.hpp"
#include "update/base64.hpp"
#include "update/installer.hpp"
#include "update/manifest.hpp"
#include "update/minisign.hpp"
#include "update/semver.hpp"

// Publishes launcher installers into one folder, each under a versioned name beside its minisign
// signature, then writes the manifest that points launchers at them. publish_launcher checks the
// options, classifies each installer and hands it to publish_installer, which stages it, makes or
// takes the signature, verifies it and only then renames both into place. The manifest comes after
// the last installer, so the files it names are already there. verify_launcher then reads the
// folder back, repeats the signature checks and tries the lookups of installed launchers. Errors
// travel upward as text in std::expected, and the first one ends the run.
extern char** environ;

namespace lunvar::publish {

namespace {

namespace fs = std::filesystem;

// Views the string's own memory without a copy, so the string must outlive the span. A temporary
// lasts until the end of the full expression, which is enough for a call that uses the span at
// once.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added.
std::string_view kind_name(update::PayloadKind kind) {
    switch (kind) {
        case update::PayloadKind::zip:
            return "ZIP";
        case update::PayloadKind::nsis:
            return "executável Windows (NSIS)";
        case update::PayloadKind::msi:
            return "pacote MSI";
        case update::PayloadKind::elf:
            return "executável Linux (ELF)";
        case update::PayloadKind::invalid:
            break;
    }
    return "formato desconhecido";
}

// The platform key a launcher looks up for a payload of this kind, when the operator names none.
std::optional<std::string> default_key(update::PayloadKind kind) {
    switch (kind) {
        case update::PayloadKind::nsis:
            return "windows-x86_64-nsis";
        case update::PayloadKind::msi:
            return "windows-x86_64-msi";
        case update::PayloadKind::elf:
            return "linux-x86_64";
        // ZIP lands here along with invalid: an archive does not show which platform its content
        // is for, so publish_launcher asks the operator for a key.
        default:
            return std::nullopt;
    }
}

// What a launcher of that platform does with the payload: Windows runs installers (or an
// archive holding one), Linux puts an executable in its own place. Anything else fails there.
bool kind_fits_key(update::PayloadKind kind, std::string_view key) {
    if (key.starts_with("windows-")) {
        return kind == update::PayloadKind::nsis || kind == update::PayloadKind::msi ||
               kind == update::PayloadKind::zip;
    }
    if (key.starts_with("linux-")) return kind == update::PayloadKind::elf;
    // Reached by keys with neither prefix, among them the "(todas)" label that verify_launcher
    // gives a manifest's single entry; a recognised format is all that can be asked there.
    return kind != update::PayloadKind::invalid;
}

// The platform key under which a launcher takes the one entry of a manifest without platforms.
std::string plain_key(update::PayloadKind kind) {
    return kind == update::PayloadKind::elf ? "linux-x86_64" : "windows-x86_64";
}

// The minisign tool signs; a key with a password makes it ask on the terminal.
Outcome sign_with_minisign(const fs::path& secret_key, const fs::path& file, const fs::path& signature,
                           const std::string& comment) {
    // No shell is involved, so a path or comment with spaces reaches minisign as one argument.
    std::vector<std::string> args{"minisign",         "-S", "-s",   secret_key.string(), "-m", file.string(), "-x",
                                  signature.string(), "-t", comment};
    // argv holds pointers into the strings of args, so args must stay unchanged until the spawn
    // has returned. The closing null pointer marks the end of the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH and returns the error number itself instead of setting errno,
    // hence strerror(rc). With no file actions given, the child inherits this terminal, where the
    // password can be typed.
    if (const int rc = posix_spawnp(&pid, "minisign", nullptr, nullptr, argv.data(), environ); rc != 0) {
        return std::unexpected("não foi possível executar minisign: " + std::string(std::strerror(rc)));
    }
    int status = 0;
    // A signal can interrupt the wait while the child still runs; without the retry, status would
    // be read before minisign had ended.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first; a child
    // killed by a signal counts as a failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::unexpected("minisign não assinou '" + file.string() + "'");
    return {};
}

// One installer and its signature, each staged, signed or taken, and checked as the launcher will
// check them before either appears under its published name. A signature made elsewhere must
// carry this release's trusted comment for this key: the launcher refuses any other.
std::expected<std::string, std::string> publish_installer(const Options& options, const fs::path& file,
                                                          const std::string& bytes, const fs::path& published,
                                                          const std::string& comment,
                                                          const std::string& public_key_base64) {
    const fs::path signature_file = published.string() + ".minisig";
    const auto staged = staging_path(published);
    const auto staged_signature = staging_path(signature_file);
    // Every failure below leaves through here, so that the temporaries do not stay in the public
    // folder. Either may not exist yet or may already have been renamed, which is why the results
    // are dropped.
    const auto fail = [&](std::string why) -> std::expected<std::string, std::string> {
        (void)platform::remove_file(staged);
        (void)platform::remove_file(staged_signature);
        return std::unexpected(std::move(why));
    };
    if (auto written = stage_file(staged, bytes); !written)
        return fail("'" + published.string() + "': " + written.error());
    fs::path source;
    // minisign signs the staged copy and not the operator's file, so the signature covers the very
    // file that will be renamed into place. Without a key, the signature is expected beside the
    // original: setup.exe needs setup.exe.minisig.
    if (const auto secret = options.get("secret-key")) {
        if (auto signed_ = sign_with_minisign(*secret, staged, staged_signature, comment); !signed_) {
            return fail(signed_.error());
        }
        source = staged_signature;
    } else {
        source = file.string() + ".minisig";
    }
    auto signature = platform::read_whole_file(source, 64 * 1024);
    if (!signature) {
        return fail(options.get("secret-key") ? "assinatura: " + signature.error()
                                              : "sem --secret-key, a assinatura '" + source.string() +
                                                    "' é necessária: " + signature.error());
    }
    const auto parsed = update::parse_signature(*signature);
    if (!parsed) return fail("'" + source.string() + "' não é uma assinatura minisign: " + parsed.error());
    // Compared apart from verify_release, although that call receives the comment too, so that a
    // mismatch can show both texts and the exact minisign command to run.
    if (parsed->trusted_comment != comment) {
        return fail("'" + source.string() + "': o comentário confiável é \"" + parsed->trusted_comment +
                    "\", mas o launcher só instala esta versão, nesta plataforma, com exatamente \"" + comment +
                    "\" (assine com: minisign -S -t \"" + comment + "\" -m '" + file.string() + "')");
    }
    // The signature is base64-encoded just as it will be in the manifest, so the check covers the
    // form a launcher receives.
    if (auto ok = update::verify_release(public_key_base64, update::base64_encode(bytes_of(*signature)),
                                         bytes_of(bytes), comment);
        !ok) {
        return fail("'" + source.string() + "': o launcher recusaria a assinatura: " + ok.error());
    }
    // With a key, minisign already wrote the staged signature; one made elsewhere is copied only
    // after it has passed the check.
    if (!options.get("secret-key")) {
        if (auto written = stage_file(staged_signature, *signature); !written) {
            return fail("'" + signature_file.string() + "': " + written.error());
        }
    }
    // Both comparisons come before either rename: a conflict in the signature must stop the run
    // while a new installer is still unplaced. Repeating a release with identical bytes gives true
    // twice, and the published files stay as they are.
    const auto same_installer = already_published(staged, published);
    if (!same_installer) return fail(same_installer.error());
    const auto same_signature = already_published(staged_signature, signature_file);
    if (!same_signature) return fail(same_signature.error());
    if (auto placed = place_versioned(staged, published, *same_installer); !placed) {
        return fail("'" + published.string() + "': " + placed.error());
    }
    if (auto placed = place_versioned(staged_signature, signature_file, *same_signature); !placed) {
        return fail("'" + signature_file.string() + "': " + placed.error());
    }
    return *signature;
}

}  // namespace

// Parsing serves to refuse a bad key early. The result is the base64 of the whole file text, not
// of the key alone, which is the form verify_release is given.
std::expected<std::string, std::string> public_key_setting(const fs::path& pub_file) {
    auto text = platform::read_whole_file(pub_file);
    if (!text) return std::unexpected("chave pública '" + pub_file.string() + "': " + text.error());
    if (auto parsed = update::parse_public_key(*text); !parsed) {
        return std::unexpected("chave pública '" + pub_file.string() + "' inválida: " + parsed.error());
    }
    return update::base64_encode(bytes_of(*text));
}

// Version, public key and date are checked before the folder is created, so a mistake there leaves
// the disk untouched. An error in a later installer leaves the earlier ones published but the
// manifest as it was; a repeated run finds those files and keeps them if their bytes match.
Outcome publish_launcher(const Options& options) {
    const auto version = options.get("version");
    const auto base_url = options.get("base-url");
    const auto out = options.get("out");
    const auto public_key = options.get("public-key");
    const auto installers = options.all("installer");
    if (!version || !base_url || !out || !public_key || installers.empty()) {
        return std::unexpected("launcher precisa de --version, --base-url, --out, --public-key e --installer");
    }
    // File names, trusted comments and the manifest all use this stripped form. They have to
    // agree, since verify_launcher rebuilds the comment from the manifest's version.
    const auto plain = update::strip_version_prefix(*version);
    if (!plain) return std::unexpected("versão fora do padrão semântico (MAJOR.MINOR.PATCH): '" + *version + "'");
    auto key_setting = public_key_setting(*public_key);
    if (!key_setting) return std::unexpected(key_setting.error());
    if (auto pub_date = options.get("pub-date"); pub_date && !update::is_rfc3339(*pub_date)) {
        return std::unexpected("--pub-date precisa da forma RFC 3339, como 2026-12-16T12:00:00Z");
    }

    const fs::path dir = *out;
    if (auto made = platform::create_folders(dir); !made)
        return std::unexpected("pasta '" + dir.string() + "': " + made.error());
    nlohmann::ordered_json platforms = nlohmann::ordered_json::object();
    for (const auto& spec : installers) {
        std::string key;
        fs::path file = spec;
        // An = separates the key only if no / comes before it. linux-x86_64=dist/app has = at 12
        // and / at 17, so it splits; ./a=b/app has / at 1 and = at 3, so the whole text is a path.
        // Without a slash, find gives npos, which is larger than the position of =, and the text
        // splits.
        if (const auto eq = spec.find('='); eq != std::string::npos && spec.find('/') > eq) {
            key = spec.substr(0, eq);
            file = spec.substr(eq + 1);
        }
        auto bytes = platform::read_whole_file(file);
        if (!bytes) return std::unexpected("instalador '" + file.string() + "': " + bytes.error());
        const auto kind = update::detect_payload_kind(bytes_of(*bytes));
        if (key.empty()) {
            auto guessed = default_key(kind);
            if (!guessed)
                return std::unexpected("'" + file.string() + "' (" + std::string(kind_name(kind)) +
                                       "): diga a plataforma com --installer CHAVE=ARQUIVO");
            key = *guessed;
        }
        // A key named by the operator is checked as well: an ELF file given as windows-x86_64
        // stops here, before it is staged.
        if (!kind_fits_key(kind, key)) {
            return std::unexpected("'" + file.string() + "' é " + std::string(kind_name(kind)) +
                                   ", que um launcher de '" + key + "' não instalaria");
        }
        // Version and key are both in the name, so releases and platforms do not share a file.
        // setup.exe for windows-x86_64-nsis in version 1.4.0 becomes the product name followed by
        // -1.4.0-windows-x86_64-nsis.exe; a file without an extension gets none.
        const std::string name = std::string(config::kProductName) + "-" + *plain + "-" + key +
                                 (file.has_extension() ? file.extension().string() : "");
        const fs::path published = dir / name;
        auto signature =
            publish_installer(options, file, *bytes, published, update::release_comment(*plain, key), *key_setting);
        if (!signature) return std::unexpected(signature.error());
        platforms[key] = nlohmann::ordered_json{{"url", config::document_url(*base_url, name)},
                                                {"signature", update::base64_encode(bytes_of(*signature))}};
        std::cout << "escrito " << published.string() << " (" << kind_name(kind) << ", " << key << ")\n";
    }

    nlohmann::ordered_json manifest = nlohmann::ordered_json::object();
    manifest["version"] = *plain;
    if (auto notes = options.get("notes")) manifest["notes"] = *notes;
    if (auto pub_date = options.get("pub-date")) manifest["pub_date"] = *pub_date;
    manifest["platforms"] = platforms;
    // The old manifest is replaced by a rename, so a reader gets either the old or the new one
    // whole.
    if (auto written = write_json(dir / "launcher_update.json", manifest); !written) {
        return std::unexpected("launcher_update.json: " + written.error());
    }
    std::cout << "escrito " << (dir / "launcher_update.json").string() << "\n";
    return verify_launcher(dir, *base_url, *key_setting);
}

// Needs only the folder, the base URL and the encoded key, not the state of publish_launcher, so
// it can also run on a folder published earlier.
Outcome verify_launcher(const fs::path& dir, const std::string& base_url, const std::string& public_key_base64) {
    std::cout << "launcher_update.json\n";
    auto document = read_json(dir / "launcher_update.json");
    if (!document) return std::unexpected(document.error());
    auto manifest = update::read_manifest(*document);
    if (!manifest) return std::unexpected("o launcher recusaria launcher_update.json: " + manifest.error());
    // Compares with the version built into this tool and changes just the printed line; an older
    // or equal release is not an error here.
    const auto running = update::parse_semver(config::kVersion);
    const bool newer = running && update::compare(manifest->semver, *running) > 0;
    std::cout << "  versão publicada: " << manifest->version << " (um launcher " << config::kVersion
              << (newer ? " vai se atualizar)" : " não vê atualização)") << "\n";

    // Both manifest forms go into one map so that one loop checks them. "(todas)" is a label and
    // no platform key, which is why the trusted comment of a single entry is built from plain_key
    // instead.
    std::map<std::string, update::UpdatePlatformEntry> entries;
    if (manifest->platforms) entries = *manifest->platforms;
    if (manifest->single) entries.emplace("(todas)", *manifest->single);
    for (const auto& [key, entry] : entries) {
        // An entry that does not map to a file in this folder is reported and passed over without
        // failing the check. One that maps here but cannot be read is an error.
        const auto local = local_file_for(dir, base_url, entry.url);
        if (!local) {
            std::cout << "  " << key << ": " << entry.url << " fora desta pasta (confira com verify --server)\n";
            continue;
        }
        auto bytes = platform::read_whole_file(*local);
        if (!bytes) return std::unexpected(key + ": '" + local->string() + "': " + bytes.error());
        const auto kind = update::detect_payload_kind(bytes_of(*bytes));
        // The signature names the version and the key a launcher finds the entry under.
        const auto comment = update::release_comment(manifest->version, manifest->platforms ? key : plain_key(kind));
        if (auto ok = update::verify_release(public_key_base64, entry.signature, bytes_of(*bytes), comment); !ok) {
            return std::unexpected(key + ": o launcher recusaria a assinatura: " + ok.error());
        }
        if (!kind_fits_key(kind, key))
            return std::unexpected(key + ": " + std::string(kind_name(kind)) + " não serve a essa plataforma");
        std::cout << "  " << key << ": assinatura confere (\"" << comment << "\"), " << kind_name(kind) << "\n";
    }
    // Which entry each kind of installed launcher takes, by its own lookup order. A release that
    // no launcher finds helps nobody; one that only some find leaves the others behind.
    struct Installed {
        std::string_view who;
        std::vector<std::string> keys;
    };
    const std::vector<Installed> installed = {
        {"Windows, instalado pelo instalador NSIS", platform::windows_platform_keys("nsis")},
        {"Windows, instalado pelo pacote MSI", platform::windows_platform_keys("msi")},
        {"Linux", {"linux-x86_64-appimage", "linux-x86_64"}},
    };
    std::vector<std::string_view> left_behind;
    for (const auto& [who, keys] : installed) {
        const auto chosen = update::select_platform(*manifest, keys);
        std::cout << "  launcher " << who << " (" << keys.front() << "): "
                  << (chosen ? "encontra " + chosen->entry.url
                             : std::string("nenhuma versão (a verificação falha e ele segue)"))
                  << "\n";
        if (!chosen) left_behind.push_back(who);
    }
    // Failure needs all of them to miss. With just a linux-x86_64 entry, two of the three are left
    // behind, which gives two warnings and success.
    if (left_behind.size() == installed.size()) {
        return std::unexpected(
            std::string("nenhum launcher instalado encontraria esta versão em launcher_update.json"));
    }
    for (const auto who : left_behind)
        std::cout << "  aviso: o launcher " << who << " não se atualiza com esta publicação\n";
    return {};
}

}  // namespace lunvar::publish
