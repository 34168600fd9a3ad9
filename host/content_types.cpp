/*
 * Takes the text from the path's last dot and looks it up by an exact, case-sensitive scan of a
 * fixed table, falling back to a generic binary type.
 */
#include "content_types.hpp"

#include <array>
#include <utility>

namespace lunvar::config {

std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".ico", "image/vnd.microsoft.icon"},
        {".webp", "image/webp"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain"},
    }};
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    // The dot must come after the last slash, or a dot in a directory name would pass for an
    // extension: "/v1.2/readme" gets the default type.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        const auto ext = path.substr(dot);
        for (const auto& [known, type] : kTypes) {
            if (ext == known) return type;
        }
    }
    return "application/octet-stream";
}

}  // namespace lunvar::config
