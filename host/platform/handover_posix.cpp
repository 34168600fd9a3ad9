// The hand-over on Linux: the verified launcher replaces the running file and is started.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include "platform/folders.hpp"
#include "platform/fresh_start_posix.hpp"
#include "platform/handover.hpp"
#include "platform/os_error.hpp"

extern char** environ;

namespace lunvar::platform {

namespace {

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return m_fd; }
    // Closes now, so that a failure of close (data not written) is seen.
    [[nodiscard]] int close() {
        const int rc = ::close(m_fd);
        m_fd = -1;
        return rc;
    }

private:
    int m_fd;
};

std::string in_quotes(const std::filesystem::path& path) { return "'" + path_to_utf8(path) + "'"; }

}  // namespace

UpdateTarget update_target() { return {HandoverKind::replace_file, {"linux-x86_64-appimage", "linux-x86_64"}}; }

std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::expected<void, std::string> shell_open(const std::filesystem::path& file, std::string_view) {
    return std::unexpected("Falha ao iniciar " + in_quotes(file) + ": o shell do Windows não existe neste sistema");
}

std::expected<std::filesystem::path, std::string> running_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected("Falha ao localizar o executável do launcher: " + os_error_text(ec));
    return path;
}

std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                              std::span<const std::uint8_t> bytes) {
    const auto dir = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    // The new file must be on the same file system as the target for rename() to be atomic,
    // hence beside it rather than in the temporary folder.
    std::string temp = path_to_utf8(dir / ("." + path_to_utf8(target.filename()) + ".update-XXXXXX"));
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        return std::unexpected("Falha ao criar o arquivo " + in_quotes(temp) + ": " + last_os_error_text());
    }
    auto fail = [&](std::string what) -> std::expected<void, std::string> {
        const auto text = what + " " + in_quotes(temp) + ": " + last_os_error_text();
        ::unlink(temp.c_str());
        return std::unexpected(text);
    };

    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("Falha ao gravar");
        }
        done += static_cast<std::size_t>(n);
    }
    // The old launcher's mode, with execute rights wherever read rights are: the new file
    // has to run for everyone who could run the old one.
    mode_t mode = 0755;
    if (struct stat st{}; ::stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
        mode |= (mode & 0444) >> 2;
    }
    if (::fchmod(fd.get(), mode) != 0) return fail("Falha ao ajustar as permissões de");
    if (::fsync(fd.get()) != 0) return fail("Falha ao gravar");
    if (fd.close() != 0) return fail("Falha ao gravar");
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const auto text = "Falha ao substituir " + in_quotes(target) + ": " + last_os_error_text();
        ::unlink(temp.c_str());
        return std::unexpected(text);
    }
    // The rename itself lives in the folder; flush it too so a crash now keeps the new file.
    if (Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir_fd.get() >= 0) {
        (void)::fsync(dir_fd.get());
    }
    return {};
}

std::expected<void, std::string> start_program(const std::filesystem::path& program,
                                               std::span<const std::string> args) {
    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    storage.push_back(program.string());
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    if (const int rc = posix_spawnattr_init(&attr); rc != 0) {
        return std::unexpected("Falha ao iniciar " + in_quotes(program) + ": " + os_error_text(rc));
    }
    posix_spawn_file_actions_t actions;
    if (const int rc = posix_spawn_file_actions_init(&actions); rc != 0) {
        posix_spawnattr_destroy(&attr);
        return std::unexpected("Falha ao iniciar " + in_quotes(program) + ": " + os_error_text(rc));
    }
    // The new launcher starts as a fresh start would, whatever thread calls this, and with
    // only the standard handles. Anything else this process holds open (the display
    // connection, the download's socket) would otherwise outlive it in the new launcher.
    set_fresh_start(attr);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    // glibc reports a failed exec of the child here (it spawns with CLONE_VFORK), so a file
    // that cannot run is an error of this call rather than a silent child exit.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected("Falha ao iniciar " + in_quotes(program) + ": " + os_error_text(rc));
    return {};
}

}  // namespace lunvar::platform
