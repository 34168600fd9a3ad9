// What the file layer builds the same way on every system from its own wrappers: the steps are
// written here once, and each system only supplies the calls.
#include <algorithm>
#include <random>

#include "platform/files.hpp"

namespace lunvar::platform {

File::~File() {
    if (is_open()) release(m_handle);
}

File::File(File&& other) noexcept : m_handle(other.m_handle) { other.m_handle = kInvalid; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (is_open()) release(m_handle);
        m_handle = other.m_handle;
        other.m_handle = kInvalid;
    }
    return *this;
}

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
    auto file = File::open_for_read(path);
    if (!file) return std::unexpected(file.error());
    std::string bytes;
    std::uint64_t offset = 0;
    std::uint8_t buffer[16384];
    while (bytes.size() < max_bytes) {
        auto n = file->read_at(offset, std::span(buffer, std::min(sizeof buffer, max_bytes - bytes.size())));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        bytes.append(reinterpret_cast<const char*>(buffer), *n);
        offset += *n;
    }
    return bytes;
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    auto temp = path;
    temp += ".tmp";
    auto file = File::create_own(temp);
    if (!file) return std::unexpected(file.error());
    auto done = file->write_all({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    if (done) done = file->sync();
    if (done) done = file->close();
    if (done) done = rename_durably(temp, path);
    if (!done) {
        (void)file->close();
        (void)remove_file(temp);
    }
    return done;
}

namespace {

// A new file beside `target`, under a name no other launcher updating at the same time takes:
// the rename onto the target is atomic only within one file system, hence beside it rather than
// in the temporary folder.
std::expected<File, std::string> create_beside(const std::filesystem::path& target, std::filesystem::path& temp) {
    const auto dir = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    for (int attempt = 0;; ++attempt) {
        std::string name = "." + path_to_utf8(target.filename()) + ".update-";
        for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
        temp = dir / path_from_utf8(name);
        auto file = File::create_new(temp);
        // Something already there under the drawn name: draw again.
        if (file || attempt == 99 || !path_kind(temp)) return file;
    }
}

}  // namespace

std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                              std::span<const std::uint8_t> bytes) {
    std::filesystem::path temp;
    auto file = create_beside(target, temp);
    if (!file) return std::unexpected("Falha ao criar o arquivo " + in_quotes(temp) + ": " + file.error());
    const auto failed = [&](std::string_view what, const std::string& error) -> std::expected<void, std::string> {
        (void)file->close();
        (void)remove_file(temp);
        return std::unexpected(std::string(what) + ": " + error);
    };
    const auto writing = "Falha ao gravar " + in_quotes(temp);
    if (auto written = file->write_all(bytes); !written) return failed(writing, written.error());
    if (auto mode = file->take_program_mode(target); !mode) {
        return failed("Falha ao ajustar as permissões de " + in_quotes(temp), mode.error());
    }
    if (auto synced = file->sync(); !synced) return failed(writing, synced.error());
    if (auto closed = file->close(); !closed) return failed(writing, closed.error());
    if (auto renamed = rename_durably(temp, target); !renamed) {
        return failed("Falha ao substituir " + in_quotes(target), renamed.error());
    }
    return {};
}

}  // namespace lunvar::platform
