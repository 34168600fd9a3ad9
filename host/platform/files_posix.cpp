#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace lunvar::platform {

namespace {

std::unexpected<std::string> fail(int code) { return std::unexpected(os_error_text(code)); }
std::unexpected<std::string> fail_last() { return fail(errno); }

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

std::unexpected<std::string> nul_refused() { return std::unexpected(std::string(kNulInPathText)); }

}  // namespace

File::~File() {
    if (is_open()) ::close(fd_of(m_handle));
}

File::File(File&& other) noexcept : m_handle(other.m_handle) { other.m_handle = kInvalid; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (is_open()) ::close(fd_of(m_handle));
        m_handle = other.m_handle;
        other.m_handle = kInvalid;
    }
    return *this;
}

std::expected<File, std::string> File::create_for_write(const std::filesystem::path& path) {
    if (holds_nul(path)) return nul_refused();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail_last();
    return File(fd);
}

std::expected<File, std::string> File::open_for_read(const std::filesystem::path& path) {
    if (holds_nul(path)) return nul_refused();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail_last();
    return File(fd);
}

std::expected<File, std::string> File::open_for_append(const std::filesystem::path& path) {
    if (holds_nul(path)) return nul_refused();
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return fail_last();
    return File(fd);
}

std::expected<void, std::string> File::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_of(m_handle), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_last();
        }
        if (n == 0) return std::unexpected(std::string("write zero"));
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<std::size_t, std::string> File::read_at(std::uint64_t offset, std::span<std::uint8_t> bytes) {
    for (;;) {
        const ssize_t n = ::pread(fd_of(m_handle), bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fail_last();
    }
}

std::expected<std::uint64_t, std::string> File::size() const {
    struct stat st {};
    if (::fstat(fd_of(m_handle), &st) != 0) return fail_last();
    return static_cast<std::uint64_t>(st.st_size);
}

std::expected<void, std::string> File::sync() {
    if (::fsync(fd_of(m_handle)) != 0) return fail_last();
    return {};
}

std::expected<void, std::string> File::close() {
    if (!is_open()) return {};
    const int fd = fd_of(m_handle);
    m_handle = kInvalid;
    if (::close(fd) != 0 && errno != EINTR) return fail_last();
    return {};
}

std::expected<PathKind, std::string> path_kind(const std::filesystem::path& path) {
    if (holds_nul(path)) return nul_refused();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail_last();
    if (S_ISDIR(st.st_mode)) return PathKind::Folder;
    if (S_ISREG(st.st_mode)) return PathKind::File;
    return PathKind::Other;
}

std::expected<void, std::string> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (holds_nul(from) || holds_nul(to)) return nul_refused();
    if (::rename(from.c_str(), to.c_str()) != 0) return fail_last();
    return {};
}

std::expected<void, std::string> remove_file(const std::filesystem::path& path) {
    if (holds_nul(path)) return nul_refused();
    if (::unlink(path.c_str()) != 0) return fail_last();
    return {};
}

std::expected<void, std::string> create_folders(const std::filesystem::path& path) {
    if (holds_nul(path)) return nul_refused();
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    if (errno == EEXIST) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return fail(EEXIST);
    }
    if (errno != ENOENT) return fail_last();
    // A parent is missing: make it first, then this one.
    const auto parent = path.parent_path();
    if (parent.empty() || parent == path) return fail(ENOENT);
    if (auto made = create_folders(parent); !made) return made;
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    if (errno == EEXIST) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return fail(EEXIST);
    }
    return fail_last();
}

namespace {

// Lets the owner change a folder's entries (a read-only folder would keep them), then retries.
template <typename Op>
int with_write_access(int dir_fd, Op op) {
    int rc = op();
    if (rc != 0 && (errno == EACCES || errno == EPERM)) {
        const int saved = errno;
        struct stat st {};
        if (::fstat(dir_fd, &st) == 0 && ::fchmod(dir_fd, st.st_mode | S_IRWXU) == 0) {
            rc = op();
        } else {
            errno = saved;
        }
    }
    return rc;
}

struct Entry {
    std::string name;
    bool folder;
};

// Removes every entry of the open folder `dir_fd` (which stays open and is not closed here).
std::expected<void, std::string> clear_folder(int dir_fd) {
    // Names are gathered first so that removing entries cannot disturb the directory stream.
    std::vector<Entry> entries;
    {
        const int listing_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listing_fd < 0) return fail_last();
        DIR* dir = ::fdopendir(listing_fd);
        if (dir == nullptr) {
            const int code = errno;
            ::close(listing_fd);
            return fail(code);
        }
        errno = 0;
        while (const dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            bool folder = e->d_type == DT_DIR;
            if (e->d_type == DT_UNKNOWN) {
                struct stat st {};
                folder = ::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            entries.push_back({e->d_name, folder});
        }
        const int code = errno;
        ::closedir(dir);
        if (code != 0) return fail(code);
    }
    // Everything that can go goes; the first failure is what gets reported.
    std::expected<void, std::string> first_failure{};
    const auto note = [&](std::expected<void, std::string> outcome) {
        if (!outcome && first_failure) first_failure = std::move(outcome);
    };
    for (const auto& entry : entries) {
        const char* name = entry.name.c_str();
        if (entry.folder) {
            int sub = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0 && errno == EACCES) {
                // A folder without read access of its own: give the owner access, then look inside.
                if (::fchmodat(dir_fd, name, S_IRWXU, 0) == 0) {
                    sub = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                }
            }
            if (sub < 0) {
                note(fail_last());
                continue;
            }
            auto cleared = clear_folder(sub);
            ::close(sub);
            if (!cleared) {
                note(std::move(cleared));
                continue;
            }
        }
        const int flags = entry.folder ? AT_REMOVEDIR : 0;
        if (with_write_access(dir_fd, [&] { return ::unlinkat(dir_fd, name, flags); }) != 0 && errno != ENOENT) {
            note(fail_last());
        }
    }
    return first_failure;
}

}  // namespace

std::expected<void, std::string> remove_tree(const std::filesystem::path& spelt) {
    if (holds_nul(spelt)) return nul_refused();
    // O_NOFOLLOW guards only the last component: "link/" or "link/." would open the folder the
    // link points to and empty it. The removal form ends in the link's own name.
    const auto path = removal_form(spelt);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A link to a folder is removed itself, never what it points to.
        if (errno == ELOOP || errno == ENOTDIR) {
            if (::unlink(path.c_str()) != 0) return fail_last();
            return {};
        }
        return fail_last();
    }
    auto cleared = clear_folder(fd);
    ::close(fd);
    if (!cleared) return cleared;
    if (::rmdir(path.c_str()) != 0) return fail_last();
    return {};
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
    auto file = File::create_for_write(temp);
    if (!file) return std::unexpected(file.error());
    auto done = file->write_all({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    if (done) done = file->sync();
    if (done) done = file->close();
    if (done) done = rename_replacing(temp, path);
    if (!done) {
        (void)file->close();
        (void)remove_file(temp);
        return done;
    }
    // Make the rename itself durable; a failure here loses nothing that was already written.
    if (const int dir =
            ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

char native_separator() { return '/'; }
bool has_windows_name_rules() { return false; }

}  // namespace lunvar::platform
