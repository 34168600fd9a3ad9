// The shell services the page may call: events, folders and paths, application facts,
// dialogs, the link opener, process restart and the self-updater.
#include <filesystem>

#include "bridge.hpp"
#include "config.hpp"
#include "permissions.hpp"
#include "platform/folders.hpp"
#include "update/updater.hpp"

namespace lunvar {

namespace {

std::string path_text(const std::filesystem::path& p) { return platform::path_to_utf8(p); }

// `args` holds what decode_service_args found for the operation.
CommandResult path_operation(std::string_view op, const std::vector<Json>& args) {
    namespace fs = std::filesystem;
    // This operation and "join" come before the common path argument is read, because theirs is a
    // number or a list, on which reading a string would throw.
    if (op == "resolve_directory") {
        if (args.at(0).get<long long>() != config::kAppLocalDataDirectory)
            return std::unexpected(std::string("unknown path"));
        auto folder = platform::app_local_data();
        if (!folder) return std::unexpected(folder.error());
        return path_text(*folder);
    }
    if (op == "join") {
        fs::path joined;
        // An absolute part replaces what was joined before it: on Linux "a" and then "/b" give
        // "/b".
        for (const auto& part : args.at(0)) joined /= platform::path_from_utf8(part.get<std::string>());
        // Dots are folded in the text alone, without asking the disk: "a", ".." and "b" give "b".
        auto text = path_text(joined.lexically_normal().make_preferred());
        // Only a join of nothing, or of empty parts, is still empty here; "a" and ".." already
        // normalise to ".".
        return text.empty() ? std::string(".") : text;
    }
    // Guards the at(0) below, which would throw on an empty list.
    if (args.empty()) return std::unexpected(std::string("unknown path operation"));
    const auto p = platform::path_from_utf8(args.at(0).get<std::string>());
    if (op == "basename") return path_text(p.filename());
    // A trailing separator counts: "a/b/" has the parent "a/b" and an empty file name.
    if (op == "dirname") return path_text(p.parent_path());
    if (op == "extname") {
        auto ext = path_text(p.extension());
        // The page gets the extension without its dot: "save.tar.gz" gives "gz". The empty case is
        // kept apart because substr(1) throws on an empty string.
        return ext.empty() ? ext : ext.substr(1);
    }
    // Judged by the system's own rules: "/game" is absolute on Linux but not on Windows, where the
    // drive is lacking.
    if (op == "is_absolute") return p.is_absolute();
    if (op == "normalize") return path_text(p.lexically_normal());
    if (op == "resolve") {
        std::error_code ec;
        // Puts the current directory before a relative path; the file need not exist. Links are
        // not followed, so a later ".." removes the link's name, not its target's.
        auto abs = fs::absolute(p, ec);
        if (ec) return std::unexpected(ec.message());
        return path_text(abs.lexically_normal());
    }
    return std::unexpected(std::string("unknown path operation"));
}

// An empty optional means the operation is unknown, while a JSON null, as for "bundle_type", is a
// real answer. The caller depends on that difference.
std::optional<Json> app_fact(std::string_view op) {
    if (op == "version") return std::string(config::kVersion);
    if (op == "identifier") return std::string(config::kIdentifier);
    if (op == "shell_version") return std::string(config::kShellVersion);
    if (op == "supports_multiple_windows") return false;
    if (op == "bundle_type") return nullptr;
    return std::nullopt;
}

// Answers from the configuration and fixed values without asking the window, so inner and outer
// size are the same pair.
std::optional<Json> window_fact(std::string_view op) {
    if (op == "title") return std::string(config::kWindow.title);
    if (op == "is_resizable") return config::kWindow.resizable;
    if (op == "is_closable" || op == "is_decorated" || op == "is_maximizable" || op == "is_minimizable" ||
        op == "is_visible" || op == "is_enabled") {
        return true;
    }
    if (op == "is_fullscreen" || op == "is_always_on_top") return false;
    if (op == "inner_size" || op == "outer_size") {
        return Json{{"width", config::kWindow.width}, {"height", config::kWindow.height}};
    }
    return std::nullopt;
}

}  // namespace

// Each path either calls reply or moves it into the work that will answer, and then returns. An
// operation that no branch takes falls through to the refusal at the end.
void Bridge::invoke_service(Call call, Reply reply) {
    const std::string_view full = call.name;
    const auto bar = full.find('|');
    // "plugin:path|join" has its bar at 11, so the service is the 4 characters from 7, "path", and
    // the operation is "join". Both are views into call.name, so call must not be moved from while
    // they are in use.
    const auto service = full.substr(7, bar - 7);  // after "plugin:"
    const auto op = full.substr(bar + 1);

    auto decoded = decode_service_args(call);
    if (!decoded) return reply(std::unexpected(decoded.error()));
    const auto& args = *decoded;
    // Throws when the argument is absent or not a string, so it relies on the decoding above
    // having matched the operation.
    const auto text = [&](std::size_t i) { return args.at(i).get<std::string>(); };

    if (service == "event") {
        if (op == "listen") return reply(m_events.listen(text(0), args.at(1).get<std::uint64_t>()));
        if (op == "unlisten") {
            m_events.unlisten(text(0), args.at(1).get<std::uint64_t>());
            return reply(nullptr);
        }
        // Both are handled alike: no target is read for emit_to. A missing payload is sent as
        // null.
        if (op == "emit" || op == "emit_to") {
            const auto payload = call.args.value("payload", Json());
            (void)m_events.emit(text(0), payload);
            return reply(nullptr);
        }
    } else if (service == "path") {
        return reply(path_operation(op, args));
    } else if (service == "app") {
        if (auto fact = app_fact(op)) return reply(*fact);
    } else if (service == "window") {
        if (auto fact = window_fact(op)) return reply(*fact);
    } else if (service == "dialog" && op == "message") {
        DialogRequest request;
        request.message = text(0);
        // The type is tested first, so a missing title or one that is not a string becomes empty
        // text rather than an exception; kind falls back to "info" likewise.
        request.title = call.args.value("title", Json()).is_string() ? call.args["title"].get<std::string>() : "";
        request.kind = call.args.value("kind", Json()).is_string() ? call.args["kind"].get<std::string>() : "info";
        request.buttons = call.args.value("buttons", Json());
        // The reply leaves with the request, so nothing here may use it afterwards.
        return m_shell.message_dialog(request, std::move(reply));
    } else if (service == "opener" && op == "open_url") {
        const auto url = text(0);
        // The check must stay ahead of open_url: a refused address never reaches the shell.
        if (!permissions::is_openable_url(url)) {
            return reply(std::unexpected("Not allowed to open url " + url));
        }
        auto opened = m_shell.open_url(url);
        return reply(opened ? CommandResult(nullptr) : std::unexpected(opened.error()));
    } else if (service == "process" && op == "restart") {
        auto restarted = m_shell.restart();
        return reply(restarted ? CommandResult(nullptr) : std::unexpected(restarted.error()));
    } else if (service == "updater") {
        if (op == "check") {
            // The work holds a bare this, so the bridge has to outlive it.
            return run_async(std::move(reply), [this] { return m_updater->check(m_app); });
        }
        if (op == "download_and_install") {
            Channel channel;  // a missing channel only means nobody follows the progress
            if (const auto it = call.args.find("onEvent"); it != call.args.end() && it->is_object() &&
                                                           it->contains("__channel") &&
                                                           (*it)["__channel"].is_number_integer()) {
                channel = m_events.channel((*it)["__channel"].get<std::uint64_t>());
            }
            // The id and channel are copied in because args and call end with this function, which
            // the work may outlast.
            return run_async(std::move(reply), [this, id = args.at(0).get<std::uint64_t>(), channel] {
                return m_updater->download_and_install(m_app, id, channel);
            });
        }
    }
    // Also reached when a fact lookup came back empty. The reply is still whole here, since the
    // branches that move it return at once.
    reply(std::unexpected("A operação " + call.name + " não é suportada por este launcher."));
}

}  // namespace lunvar
