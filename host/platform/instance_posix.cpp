// The data folder's locks on Linux: flock(2) on files in the folder, which the kernel drops with
// the last descriptor, so a killed launcher leaves no stale lock; a Unix socket beside the
// instance lock carries a later start's knock. No D-Bus: a bare X server has no session bus, and
// XDG_RUNTIME_DIR may be unset.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/fd_posix.hpp"
#include "platform/instance.hpp"
#include "platform/os_error.hpp"

namespace lunvar::platform {

namespace {

constexpr const char* kInstanceLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
constexpr const char* kWriterLockName = "writer.lock";

std::unexpected<std::string> fail_last() { return std::unexpected(last_os_error_text()); }

// Opens `name` in `folder` (made if missing) and locks it without waiting: the descriptor when
// locked, nullopt when another process holds it, the system's error code otherwise. Never
// inherited by a child.
//
// What lies at the name may be a leftover of a crash, a restore or another program. A regular
// file is the lock whatever its link count: removing a file another process holds would let two
// processes lock two files. A link, a FIFO or a device is removed by its name, never followed nor
// opened, and an empty folder removed; the lock is then made anew. Anything else fails with its
// text. Each step rechecks, since another start may make the lock at the same moment.
std::expected<std::optional<Fd>, int> lock_file(const std::filesystem::path& folder, const char* name) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.value());
    const std::filesystem::path path = folder / name;
    Fd fd;
    for (int round = 0; fd.get() < 0; ++round) {
        struct stat seen {};
        if (::lstat(path.c_str(), &seen) != 0) {
            if (errno != ENOENT) return std::unexpected(errno);
            fd = Fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
            if (fd.get() < 0 && (errno != EEXIST || round >= 8)) return std::unexpected(errno);
            continue;
        }
        const bool leftover =
            S_ISLNK(seen.st_mode) || S_ISFIFO(seen.st_mode) || S_ISCHR(seen.st_mode) || S_ISBLK(seen.st_mode);
        if (leftover || S_ISDIR(seen.st_mode)) {
            const int removed = leftover ? ::unlink(path.c_str()) : ::rmdir(path.c_str());
            if (removed == 0 || errno == ENOENT) {
                if (round >= 8) return std::unexpected(EBUSY);
                continue;
            }
            // A folder that is not empty: the open below fails with its own text.
            if (leftover) return std::unexpected(errno);
        }
        // O_NONBLOCK and O_NOCTTY: should the name change to something else meanwhile, opening it
        // neither waits nor takes a terminal; the type is checked on the descriptor itself.
        fd = Fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        if (fd.get() < 0) {
            if ((errno == ENOENT || errno == ELOOP) && round < 8) continue;
            return std::unexpected(errno);
        }
        struct stat opened {};
        if (::fstat(fd.get(), &opened) != 0) return std::unexpected(errno);
        if (!S_ISREG(opened.st_mode)) {
            fd.reset();
            if (round >= 8) return std::unexpected(EBUSY);
        }
    }
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::nullopt;
        if (errno != EINTR) return std::unexpected(errno);
    }
    return std::optional<Fd>(std::move(fd));
}

// The socket's address. A data folder's path may be longer than a socket address can hold; then
// the folder is reached through a descriptor of it, which the caller keeps open meanwhile.
struct SocketAddress {
    sockaddr_un address{};
    Fd folder;
};

std::expected<SocketAddress, std::string> socket_address(const std::filesystem::path& folder) {
    SocketAddress result;
    result.address.sun_family = AF_UNIX;
    std::string path = (folder / kSocketName).string();
    if (path.size() >= sizeof result.address.sun_path) {
        result.folder = Fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (result.folder.get() < 0) return fail_last();
        path = "/proc/self/fd/" + std::to_string(result.folder.get()) + "/" + kSocketName;
    }
    std::memcpy(result.address.sun_path, path.c_str(), path.size() + 1);
    return result;
}

}  // namespace

struct InstanceLock::State {
    std::filesystem::path folder;
    Fd lock;
    Fd listener;
    std::thread answering;
};

InstanceLock::InstanceLock() = default;
InstanceLock::InstanceLock(InstanceLock&&) noexcept = default;
InstanceLock& InstanceLock::operator=(InstanceLock&&) noexcept = default;
InstanceLock::~InstanceLock() { release(); }

std::expected<std::optional<InstanceLock>, std::string> InstanceLock::try_take(const std::filesystem::path& folder) {
    auto locked = lock_file(folder, kInstanceLockName);
    // A lock this process may not open was made by one running with other rights (as root), which
    // may be running still: never a free lock.
    if (!locked && (locked.error() == EACCES || locked.error() == EPERM)) return std::nullopt;
    if (!locked) return std::unexpected(os_error_text(locked.error()));
    if (!*locked) return std::nullopt;
    InstanceLock held;
    held.m_state = std::make_unique<State>();
    held.m_state->folder = folder;
    held.m_state->lock = std::move(**locked);
    return std::optional<InstanceLock>(std::move(held));
}

std::expected<void, std::string> InstanceLock::answer_later_starts(std::function<bool()> answer) {
    auto where = socket_address(m_state->folder);
    if (!where) return std::unexpected(where.error());
    // Whatever socket is there belongs to a launcher that has ended: this process holds the lock.
    ::unlink(where->address.sun_path);
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) return fail_last();
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&where->address), sizeof where->address) != 0 ||
        ::listen(listener.get(), 8) != 0) {
        return fail_last();
    }
    const int fd = listener.get();
    m_state->listener = std::move(listener);
    m_state->answering = std::thread([fd, answer = std::move(answer)] {
        for (;;) {
            const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;  // shut down by release()
            }
            const char reply = answer() ? '1' : '0';
            (void)::send(peer, &reply, 1, MSG_NOSIGNAL);
            ::close(peer);
        }
    });
    return {};
}

void InstanceLock::publish_window(void*) {}

void InstanceLock::release() {
    if (!m_state) return;
    if (m_state->answering.joinable()) {
        ::shutdown(m_state->listener.get(), SHUT_RDWR);
        m_state->answering.join();
        // Removed while the lock is still held, so it is never a later launcher's socket.
        if (auto where = socket_address(m_state->folder)) ::unlink(where->address.sun_path);
    }
    m_state.reset();
}

Knock knock_on_launcher(const std::filesystem::path& folder) {
    auto where = socket_address(folder);
    if (!where) return Knock::no_answer;
    // A launcher that hangs must not hold this start forever: the connect as much as the reply.
    // A listener that does not accept (stopped, hung, or planted) lets its queue fill, and a
    // blocking connect then waits for an accept that never comes. One bound for the whole knock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    const auto wait_for = [&](int fd, short events) {
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd watched{fd, events, 0};
            const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
            if (ready > 0) return true;
            if (ready < 0 && errno != EINTR) return false;
        }
    };
    Fd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (peer.get() < 0) return Knock::no_answer;
    for (;;) {
        if (::connect(peer.get(), reinterpret_cast<const sockaddr*>(&where->address), sizeof where->address) == 0)
            break;
        // A full queue: a Unix socket says so at once instead of connecting later; asked again
        // until the bound, in case the launcher is only busy.
        if (errno == EAGAIN || errno == EINTR) {
            if (std::chrono::steady_clock::now() >= deadline) return Knock::no_answer;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        // Its socket refuses this process: a launcher running with other rights (as root).
        if (errno == EACCES || errno == EPERM) return Knock::refused;
        if (errno == EINPROGRESS && wait_for(peer.get(), POLLOUT)) {
            int error = 0;
            socklen_t size = sizeof error;
            if (::getsockopt(peer.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) break;
        }
        return Knock::no_answer;
    }
    char reply = 0;
    for (;;) {
        const ssize_t got = ::recv(peer.get(), &reply, 1, 0);
        if (got == 1) return reply == '1' ? Knock::raised : Knock::no_window;
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) return Knock::no_answer;
        if (!wait_for(peer.get(), POLLIN)) return Knock::no_answer;
    }
}

DataFolderLock::DataFolderLock() : m_handle(-1) {}
DataFolderLock::DataFolderLock(DataFolderLock&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}
DataFolderLock& DataFolderLock::operator=(DataFolderLock&& other) noexcept {
    if (this != &other) {
        if (m_handle >= 0) ::close(static_cast<int>(m_handle));
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}
DataFolderLock::~DataFolderLock() {
    if (m_handle >= 0) ::close(static_cast<int>(m_handle));
}

std::expected<std::optional<DataFolderLock>, std::string> DataFolderLock::try_take(
    const std::filesystem::path& folder) {
    auto locked = lock_file(folder, kWriterLockName);
    if (!locked) return std::unexpected(os_error_text(locked.error()));
    if (!*locked) return std::nullopt;
    DataFolderLock held;
    held.m_handle = (**locked).release();
    return std::optional<DataFolderLock>(std::move(held));
}

}  // namespace lunvar::platform
