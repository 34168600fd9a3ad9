// Files compiled into the executable: the page's files and the trusted root certificates.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace lunvar {

struct EmbeddedFile {
    std::string_view path;  // "/index.html", "/assets/index-1a2b3c.js", or a plain file name
    std::span<const std::byte> bytes;

    [[nodiscard]] std::string_view text() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
};

// The file of that exact name in a table, or null.
[[nodiscard]] inline const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> files, std::string_view name) {
    for (const auto& file : files) {
        if (file.path == name) return &file;
    }
    return nullptr;
}

// The page's files as built into ui/dist (only the launcher links them).
std::span<const EmbeddedFile> page_files();
// The PEM bundle of root certificates the host's own HTTPS requests trust.
std::span<const EmbeddedFile> ca_bundle_files();

}  // namespace lunvar
