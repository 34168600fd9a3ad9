// Files and folders on Linux: one thin wrapper per system call.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/fd_posix.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace lunvar::platform {

namespace {

std::unexpected<std::string> fail(int code) { return std::unexpected(os_error_text(code)); }
std::unexpected<std::string> fail_last() { return fail(errno); }

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

std::unexpected<std::string> nul_refused() { return std::unexpected(std::string(kNulInPathText)); }

}  // namespace

void File::release(std::intptr_t handle) { ::close(fd_of(handle)); }

// O_NONBLOCK: opening a FIFO would otherwise wait for its other end for ever. It changes nothing
// for regular files, and reads go through pread, which a FIFO refuses at once.
constexpr int kNeverWait = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

std::expected<File, std::string> File::create_for_write(const std::filesystem::path& path) {
    if (holds_nul(path)) return nul_refused();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | kNeverWait, 0666);
    if (fd < 0) return fail_last();
    return File(fd);
}

std::expected<File, std::string> File::create_new(const std::filesystem::path& path) {
    if (holds_nul(path)) return nul_refused();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail_last();
    return File(fd);
}

std::expected<File, std::string> File::open_for_read(const std::filesystem::path& path) {
    if (holds_nul(path)) return nul_refused();
    const int fd = ::open(path.c_str(), O_RDONLY | kNeverWait);
    if (fd < 0) return fail_last();
    return File(fd);
}

namespace {

bool is_own_file(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

// Whether the open descriptor names a regular file with one link; it is then made blocking
// again, as every other descriptor of the file layer is.
std::expected<void, std::string> check_own(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail_last();
    if (!is_own_file(st)) return std::unexpected(std::string(kNotOwnFileText));
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail_last();
    return {};
}

}  // namespace

std::expected<File, std::string> File::create_own(const std::filesystem::path& path) {
    if (holds_nul(path)) return nul_refused();
    // Another process may plant something again between the removal and the open; O_NOFOLLOW and
    // the check on the open descriptor make that fail rather than write through it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && !is_own_file(st)) {
            if (S_ISDIR(st.st_mode)) return fail(EISDIR);
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail_last();
        }
        // Not truncated on opening: a second name of another file must not empty that file.
        Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | kNeverWait, 0666));
        if (fd.get() < 0) {
            if (errno == ELOOP || errno == ENXIO) continue;  // planted again since the check
            return fail_last();
        }
        if (auto own = check_own(fd.get()); !own) {
            if (own.error() == kNotOwnFileText) continue;
            return std::unexpected(own.error());
        }
        if (::ftruncate(fd.get(), 0) != 0) return fail_last();
        return File(fd.release());
    }
    return std::unexpected(std::string(kNotOwnFileText));
}

std::expected<File, std::string> File::open_own(const std::filesystem::path& path) {
    if (holds_nul(path)) return nul_refused();
    Fd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | kNeverWait));
    if (fd.get() < 0) return fail_last();
    if (auto own = check_own(fd.get()); !own) return std::unexpected(own.error());
    return File(fd.release());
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

std::expected<void, std::string> File::take_program_mode(const std::filesystem::path& model) {
    // The model's mode, with execute rights wherever read rights are: the new file has to run for
    // everyone who could run the old one.
    mode_t mode = 0755;
    if (struct stat st{}; !holds_nul(model) && ::stat(model.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
        mode |= (mode & 0444) >> 2;
    }
    if (::fchmod(fd_of(m_handle), mode) != 0) return fail_last();
    return {};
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
    if (S_ISDIR(st.st_mode)) return PathKind::folder;
    if (S_ISREG(st.st_mode)) return PathKind::file;
    return PathKind::other;
}

std::expected<FreeSpace, std::string> free_space(const std::filesystem::path& folder) {
    if (holds_nul(folder)) return nul_refused();
    struct statvfs room {};
    if (::statvfs(folder.c_str(), &room) != 0) return fail_last();
    struct statfs kind {};
    if (::statfs(folder.c_str(), &kind) != 0) return fail_last();
    // The file system magic numbers of btrfs and ZFS, both of which may compress what is written.
    constexpr unsigned long kBtrfs = 0x9123683EUL;
    constexpr unsigned long kZfs = 0x2FC12FC1UL;
    const auto type = static_cast<unsigned long>(kind.f_type);
    return FreeSpace{static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize, type == kBtrfs || type == kZfs};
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

std::expected<void, std::string> rename_durably(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (auto renamed = rename_replacing(from, to); !renamed) return renamed;
    // The rename lives in the folder: flush that too, so that a crash now keeps the new file. A
    // failure here loses nothing that was already written.
    const auto folder = to.parent_path().empty() ? std::filesystem::path(".") : to.parent_path();
    if (const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.get() >= 0) {
        (void)::fsync(dir.get());
    }
    return {};
}

std::string destination_key(const std::filesystem::path& file) {
    const auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    std::string resolved;
    if (!holds_nul(folder)) {
        if (char* real = ::realpath(folder.c_str(), nullptr); real != nullptr) {
            resolved = real;
            std::free(real);
        }
    }
    if (resolved.empty()) {
        std::error_code ec;
        resolved = std::filesystem::absolute(folder, ec).lexically_normal().string();
        if (ec) resolved = folder.string();
    }
    return resolved + "/" + file.filename().string();
}

}  // namespace lunvar::platform
