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

std::unexpected<std::string> bad_arg(std::string_view op, std::string_view key, const std::string& reason) {
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" + std::string(op) + "`: " + reason);
}

// A required argument of the given JSON kind.
std::expected<Json, std::string> arg(const Call& call, std::string_view op, std::string_view key,
                                     bool (Json::*is_kind)() const noexcept, std::string_view expected) {
    if (call.bytes_payload) {
        return bad_arg(op, key,
                       "command " + std::string(op) + " expected a value for key " + std::string(key) +
                           " but the IPC call used a bytes payload");
    }
    const auto it = call.args.is_object() ? call.args.find(key) : call.args.end();
    if (!call.args.is_object() || it == call.args.end()) {
        return bad_arg(op, key, "command " + std::string(op) + " missing required key " + std::string(key));
    }
    if (!((*it).*is_kind)()) {
        return bad_arg(op, key,
                       "invalid type: " + std::string(it->type_name()) + ", expected " + std::string(expected));
    }
    return *it;
}

std::string path_text(const std::filesystem::path& p) { return platform::path_to_utf8(p); }

CommandResult path_operation(std::string_view op, const Call& call) {
    namespace fs = std::filesystem;
    if (op == "resolve_directory") {
        auto dir = arg(call, op, "directory", &Json::is_number_integer, "an integer");
        if (!dir) return std::unexpected(dir.error());
        if (dir->get<long long>() != kAppLocalDataDirectory) return std::unexpected(std::string("unknown path"));
        auto folder = platform::app_local_data();
        if (!folder) return std::unexpected(folder.error());
        return path_text(*folder);
    }
    if (op == "join") {
        auto parts = arg(call, op, "paths", &Json::is_array, "a sequence");
        if (!parts) return std::unexpected(parts.error());
        fs::path joined;
        for (const auto& part : *parts) {
            if (!part.is_string())
                return bad_arg(op, "paths", "invalid type: " + std::string(part.type_name()) + ", expected a string");
            joined /= platform::path_from_utf8(part.get<std::string>());
        }
        auto text = path_text(joined.lexically_normal().make_preferred());
        return text.empty() ? std::string(".") : text;
    }
    auto path = arg(call, op, "path", &Json::is_string, "a string");
    if (!path) return std::unexpected(path.error());
    const auto p = platform::path_from_utf8(path->get<std::string>());
    if (op == "basename") return path_text(p.filename());
    if (op == "dirname") return path_text(p.parent_path());
    if (op == "extname") {
        auto ext = path_text(p.extension());
        return ext.empty() ? ext : ext.substr(1);
    }
    if (op == "is_absolute") return p.is_absolute();
    if (op == "normalize") return path_text(p.lexically_normal());
    if (op == "resolve") {
        std::error_code ec;
        auto abs = fs::absolute(p, ec);
        if (ec) return std::unexpected(ec.message());
        return path_text(abs.lexically_normal());
    }
    return std::unexpected(std::string("unknown path operation"));
}

std::optional<Json> app_fact(std::string_view op) {
    if (op == "version") return std::string(config::kVersion);
    if (op == "identifier") return std::string(config::kIdentifier);
    if (op == "shell_version") return std::string(config::kVersion);
    if (op == "supports_multiple_windows") return false;
    if (op == "bundle_type") return nullptr;
    return std::nullopt;
}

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

void Bridge::invoke_service(Call call, Reply reply) {
    const std::string_view full = call.name;
    const auto bar = full.find('|');
    const auto service = full.substr(7, bar - 7);  // after "plugin:"
    const auto op = full.substr(bar + 1);

    if (service == "event") {
        if (op == "listen") {
            auto event = arg(call, op, "event", &Json::is_string, "a string");
            if (!event) return reply(std::unexpected(event.error()));
            auto handler = arg(call, op, "handler", &Json::is_number_integer, "a callback id");
            if (!handler) return reply(std::unexpected(handler.error()));
            return reply(m_events.listen(event->get<std::string>(), handler->get<std::uint64_t>()));
        }
        if (op == "unlisten") {
            auto event = arg(call, op, "event", &Json::is_string, "a string");
            if (!event) return reply(std::unexpected(event.error()));
            auto id = arg(call, op, "eventId", &Json::is_number_integer, "a listener id");
            if (!id) return reply(std::unexpected(id.error()));
            m_events.unlisten(event->get<std::string>(), id->get<std::uint64_t>());
            return reply(nullptr);
        }
        if (op == "emit" || op == "emit_to") {
            auto event = arg(call, op, "event", &Json::is_string, "a string");
            if (!event) return reply(std::unexpected(event.error()));
            const auto payload = call.args.is_object() ? call.args.value("payload", Json()) : Json();
            (void)m_events.emit(event->get<std::string>(), payload);
            return reply(nullptr);
        }
    } else if (service == "path") {
        return reply(path_operation(op, call));
    } else if (service == "app") {
        if (auto fact = app_fact(op)) return reply(*fact);
    } else if (service == "window") {
        if (auto fact = window_fact(op)) return reply(*fact);
    } else if (service == "dialog" && op == "message") {
        DialogRequest request;
        auto message = arg(call, op, "message", &Json::is_string, "a string");
        if (!message) return reply(std::unexpected(message.error()));
        request.message = message->get<std::string>();
        request.title = call.args.value("title", Json()).is_string() ? call.args["title"].get<std::string>() : "";
        request.kind = call.args.value("kind", Json()).is_string() ? call.args["kind"].get<std::string>() : "info";
        request.buttons = call.args.value("buttons", Json());
        return m_shell.message_dialog(request, std::move(reply));
    } else if (service == "opener" && op == "open_url") {
        auto url = arg(call, op, "url", &Json::is_string, "a string");
        if (!url) return reply(std::unexpected(url.error()));
        const auto text = url->get<std::string>();
        if (!permissions::is_openable_url(text)) {
            return reply(std::unexpected("Not allowed to open url " + text));
        }
        auto opened = m_shell.open_url(text);
        return reply(opened ? CommandResult(nullptr) : std::unexpected(opened.error()));
    } else if (service == "process" && op == "restart") {
        auto restarted = m_shell.restart();
        return reply(restarted ? CommandResult(nullptr) : std::unexpected(restarted.error()));
    } else if (service == "updater") {
        if (op == "check") {
            return run_async(std::move(reply), [this] { return m_updater->check(m_app); });
        }
        if (op == "download_and_install") {
            auto rid = arg(call, op, "rid", &Json::is_number_integer, "a resource id");
            if (!rid) return reply(std::unexpected(rid.error()));
            Channel channel;  // a missing channel only means nobody follows the progress
            if (const auto it = call.args.find("onEvent"); it != call.args.end() && it->is_object() &&
                                                           it->contains("__channel") &&
                                                           (*it)["__channel"].is_number_integer()) {
                channel = m_events.channel((*it)["__channel"].get<std::uint64_t>());
            }
            return run_async(std::move(reply), [this, id = rid->get<std::uint64_t>(), channel] {
                return m_updater->download_and_install(m_app, id, channel);
            });
        }
    }
    reply(std::unexpected("A operação " + call.name + " não é suportada por este launcher."));
}

}  // namespace lunvar
