/*
 * Maps a page request to an embedded file by trying successively looser keys, so an unknown path
 * falls back to the root page.
 */
#include "shell/page_files.hpp"

#include <string>

namespace lunvar::shell {

const EmbeddedFile* find_page_file(std::span<const EmbeddedFile> files, std::string_view request_path) {
    auto lookup = [&](std::string_view key) { return find_embedded(files, key); };
    std::string path(request_path);
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
    if (const auto* f = lookup(path)) return f;
    if (const auto* f = lookup(path + ".html")) return f;
    std::string dir = path;
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // Emptying the root keeps "/" from asking for "//index.html"; "/news/", its slash dropped
    // above, asks for "/news/index.html".
    if (const auto* f = lookup((dir == "/" ? std::string() : dir) + "/index.html")) return f;
    return lookup("/index.html");
}

}  // namespace lunvar::shell
