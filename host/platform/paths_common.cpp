// The path helpers every system shares: what a removal really names, the verbatim form of long
// Windows paths, the refusal of NUL characters and the quoted form of error texts. No system calls.
#include <vector>

#include "platform/paths.hpp"

namespace lunvar::platform {

namespace {

template <typename Char>
bool is_separator(Char c) {
    return c == Char('/') || (std::filesystem::path::preferred_separator == '\\' && c == Char('\\'));
}

bool is_wide_separator(wchar_t c) { return c == L'/' || c == L'\\'; }

// The components of `text` with "." dropped and ".." taking back the one before it (never past
// the start, as a root has no parent); runs of separators count as one.
std::vector<std::wstring_view> resolved_components(std::wstring_view text) {
    std::vector<std::wstring_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && !is_wide_separator(text[end])) ++end;
        const auto part = text.substr(start, end - start);
        if (part == L"..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != L".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    return parts;
}

}  // namespace

std::filesystem::path removal_form(const std::filesystem::path& path) {
    auto text = path.lexically_normal().native();
    const auto root = path.lexically_normal().root_path().native().size();
    while (text.size() > root && is_separator(text.back())) text.pop_back();
    return std::filesystem::path(text);
}

std::wstring verbatim_form(std::wstring_view path) {
    const auto sep = [&](std::size_t i) { return i < path.size() && is_wide_separator(path[i]); };
    std::wstring prefix;
    std::wstring_view rest;
    if (path.size() >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
        path[1] == L':' && sep(2)) {
        prefix = std::wstring(L"\\\\?\\") + path[0] + L":";
        rest = path.substr(3);
    } else if (sep(0) && sep(1)) {
        // "\\?\..." and "\\.\..." are already verbatim or device paths: the system takes them as
        // they are.
        if (path.size() >= 3 && (path[2] == L'?' || path[2] == L'.') && (path.size() == 3 || sep(3))) {
            return std::wstring(path);
        }
        // "\\server\share\...": the server and the share are the root, which ".." cannot leave.
        std::size_t at = 2;
        std::wstring root;
        for (int part = 0; part < 2; ++part) {
            while (sep(at)) ++at;
            const auto start = at;
            while (at < path.size() && !is_wide_separator(path[at])) ++at;
            if (at == start) return std::wstring(path);  // no server or no share: not a usable UNC path
            root += L"\\";
            root += path.substr(start, at - start);
        }
        prefix = L"\\\\?\\UNC" + root;
        rest = path.substr(at);
    } else {
        return std::wstring(path);  // relative, drive-relative ("C:x") or rooted on the current drive
    }
    std::wstring out = prefix;
    for (const auto part : resolved_components(rest)) {
        out += L"\\";
        out += part;
    }
    if (out == prefix) out += L"\\";  // the root itself
    return out;
}

std::string in_quotes(const std::filesystem::path& path) { return "'" + path_to_utf8(path) + "'"; }

bool holds_nul(const std::filesystem::path& path) {
    const auto& text = path.native();
    return text.find(std::filesystem::path::value_type(0)) != std::filesystem::path::string_type::npos;
}

}  // namespace lunvar::platform
