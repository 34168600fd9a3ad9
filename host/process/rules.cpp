#include "process/rules.hpp"

#include <vector>

#include "text/text.hpp"

namespace lunvar::process {

namespace {

bool is_separator(char c, platform::PathSyntax syntax) {
    return c == '/' || (syntax == platform::PathSyntax::windows && c == '\\');
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// End of the component that starts at `from`.
std::size_t component_end(std::string_view path, std::size_t from, platform::PathSyntax syntax) {
    while (from < path.size() && !is_separator(path[from], syntax)) ++from;
    return from;
}

// Skips one separator run and the component after it, as a share or device name does.
std::size_t skip_component(std::string_view path, std::size_t from, platform::PathSyntax syntax) {
    while (from < path.size() && is_separator(path[from], syntax)) ++from;
    return component_end(path, from, syntax);
}

// Length of a Windows prefix: a drive ("C:"), a share ("\\server\share"), a device
// ("\\.\name") or a verbatim path ("\\?\C:", "\\?\UNC\server\share", "\\?\name").
std::size_t windows_prefix_length(std::string_view path) {
    const auto syntax = platform::PathSyntax::windows;
    if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') return 2;
    if (path.size() < 2 || !is_separator(path[0], syntax) || !is_separator(path[1], syntax)) return 0;
    if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && is_separator(path[3], syntax)) {
        std::size_t end = component_end(path, 4, syntax);
        const std::string_view first = path.substr(4, end - 4);
        if (path[2] == '?' && (first == "UNC" || first == "unc")) {
            end = skip_component(path, end, syntax);  // server
            end = skip_component(path, end, syntax);  // share
        }
        return end;
    }
    // A share needs both its server and its share name.
    std::size_t end = component_end(path, 2, syntax);
    if (end == 2) return 0;
    return skip_component(path, end, syntax);
}

}  // namespace

std::optional<std::string> folder_part(std::string_view path, platform::PathSyntax syntax) {
    std::size_t head = syntax == platform::PathSyntax::windows ? windows_prefix_length(path) : 0;
    while (head < path.size() && is_separator(path[head], syntax)) ++head;

    // The components after the prefix and root; "." counts only at the very start,
    // as in "./game", because elsewhere it names the folder already named before it.
    struct Component {
        std::size_t start;
        std::size_t end;
    };
    std::vector<Component> parts;
    for (std::size_t at = head; at < path.size();) {
        const std::size_t end = component_end(path, at, syntax);
        const std::string_view text = path.substr(at, end - at);
        if (!text.empty() && (text != "." || (at == 0 && parts.empty()))) parts.push_back({at, end});
        at = end;
        while (at < path.size() && is_separator(path[at], syntax)) ++at;
    }
    if (parts.empty()) return std::nullopt;

    // Trim the separators and "." components that end the folder part, never into the root.
    std::size_t end = parts.back().start;
    for (;;) {
        while (end > head && is_separator(path[end - 1], syntax)) --end;
        const bool dot_after_separator = end >= head + 2 && is_separator(path[end - 2], syntax);
        const bool dot_after_root = end == head + 1 && head > 0;
        if (end > head && path[end - 1] == '.' && (dot_after_separator || dot_after_root)) {
            --end;
            continue;
        }
        break;
    }
    if (end < head) end = head;
    return std::string(path.substr(0, end));
}

bool listing_mentions(std::span<const std::string> texts, std::string_view name) {
    // Only A-Z become a-z: the name must not change with the user's locale, and non-ASCII
    // letters are left as they are on both sides of the comparison.
    const std::string wanted = text::ascii_lower(name);
    if (wanted.empty()) return true;
    for (const auto& listing : texts) {
        if (text::ascii_lower(text::utf8_lossy(listing)).find(wanted) != std::string::npos) return true;
    }
    return false;
}

std::string invalid_path_text(std::string_view exe_path) {
    return "Caminho de executável inválido: '" + std::string(exe_path) + "'";
}

std::string launch_failed_text(std::string_view exe_path, std::string_view error) {
    return "Falha ao iniciar '" + std::string(exe_path) + "': " + std::string(error);
}

std::string query_failed_text(std::string_view error) { return "Falha ao executar tasklist: " + std::string(error); }

std::string kill_failed_text(std::string_view error) { return "Falha ao executar taskkill: " + std::string(error); }

std::string kill_refused_text(std::string_view process_name, int code) {
    return "taskkill falhou para o processo '" + std::string(process_name) + "' (código: " + std::to_string(code) + ")";
}

}  // namespace lunvar::process
