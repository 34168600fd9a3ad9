// Processes on Linux: posix_spawn for the game, /proc in place of tasklist, SIGKILL in
// place of taskkill.
//
// What counts as a process's image name here. Windows knows one name per process, its
// executable's file name; Linux offers three, and each alone misses cases a user meets:
//   - the file name of /proc/PID/exe (a trailing " (deleted)" dropped, as when the game
//     was replaced on disk while it ran). Unreadable for other users' processes, and for
//     a script or a Wine-run game it names the interpreter or the Wine loader.
//   - comm from /proc/PID/stat: the file name the program was started from, which names
//     a script itself, and which Wine sets to the Windows executable ("otclient.exe").
//     The kernel cuts it at 15 bytes.
//   - the file name of argv[0] from /proc/PID/cmdline, split at '/' and at '\', since
//     Wine puts the game's Windows path there; it is readable for every process.
// A process matches when any of its names does. The 15-byte comm of a process whose exe
// cannot be read stands for any longer name it begins: that is all one can tell of it.
// Zombies are not running: they are only an exit status waiting to be collected.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "platform/fd_posix.hpp"
#include "platform/fresh_start_posix.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/spawn.hpp"

extern char** environ;

namespace lunvar::platform {

// --- ChildProcess -------------------------------------------------------------------

// A pid needs no closing; a child dropped without a wait is only left to be collected
// when the launcher ends.
void ChildProcess::release() { m_native = kNone; }

std::int64_t ChildProcess::id() const { return m_native; }

std::expected<int, std::string> ChildProcess::wait() {
    const auto pid = static_cast<pid_t>(m_native);
    release();
    if (pid <= 0) return std::unexpected(os_error_text(ECHILD));
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) break;
        if (errno != EINTR) return std::unexpected(last_os_error_text());
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// --- spawn_detached -----------------------------------------------------------------

namespace {

struct SpawnAttr {
    posix_spawnattr_t attr;
    SpawnAttr() { posix_spawnattr_init(&attr); }
    ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
};

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
};

}  // namespace

std::expected<ChildProcess, std::string> spawn_detached(const std::filesystem::path& program,
                                                        const std::filesystem::path& folder,
                                                        std::span<const std::string> args) {
    // posix_spawn changes folder before it looks the program up, so a relative program
    // would be sought inside `folder`; Windows takes it from the launcher's folder, and so
    // do we by making it absolute first.
    std::error_code ec;
    const auto absolute_program = program.is_absolute() ? program : std::filesystem::absolute(program, ec);
    if (ec) return std::unexpected(os_error_text(ec));

    SpawnAttr attr;
    set_fresh_start(attr.attr);

    FileActions actions;
    // The standard handles are shared; nothing else the launcher holds open (the display
    // connection, downloads, sockets) goes to the child, which could otherwise outlive us.
    posix_spawn_file_actions_addclosefrom_np(&actions.actions, 3);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions.actions, folder.c_str());

    std::vector<std::string> storage{absolute_program.string()};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : storage) argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // glibc reports a failed exec of the child here (it spawns with CLONE_VFORK), so a file
    // that cannot run is an error of this call rather than a silent child exit.
    const int rc = ::posix_spawn(&pid, storage.front().c_str(), &actions.actions, &attr.attr, argv.data(), environ);
    if (rc != 0) return std::unexpected(os_error_text(rc));
    return ChildProcess(pid);
}

std::expected<void, std::string> shell_open(const std::filesystem::path& file, std::string_view) {
    return std::unexpected("Falha ao iniciar " + in_quotes(file) + ": o shell do Windows não existe neste sistema");
}

// --- The process table --------------------------------------------------------------

namespace {

constexpr std::size_t kCommLength = 15;

std::optional<std::string> read_small_file(const std::string& path) {
    const Fd owner(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = owner.get();
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // argv[0] is all we read of a command line; a long one is not worth the memory.
        if (text.size() > (1u << 16)) break;
    }
    return text;
}

std::string file_name(std::string_view path, bool backslash_too) {
    const auto cut = path.find_last_of(backslash_too ? "/\\" : "/");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

struct ProcessEntry {
    pid_t parent = 0;
    std::vector<std::string> names;
    std::string comm;
    bool exe_readable = false;
};

// The names a process is known by; see the top of this file.
std::optional<ProcessEntry> read_process(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    const auto stat = read_small_file(dir + "/stat");
    if (!stat) return std::nullopt;
    // "PID (comm) S PPID ...": comm may itself hold blanks and parentheses.
    const auto open = stat->find('(');
    const auto close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 4 > stat->size()) {
        return std::nullopt;
    }
    const char state = (*stat)[close + 2];
    if (state == 'Z' || state == 'X' || state == 'x') return std::nullopt;

    ProcessEntry entry;
    entry.comm = stat->substr(open + 1, close - open - 1);
    entry.parent = static_cast<pid_t>(std::strtol(stat->c_str() + close + 4, nullptr, 10));

    std::string target(4096, '\0');
    const ssize_t n = ::readlink((dir + "/exe").c_str(), target.data(), target.size());
    if (n > 0) {
        target.resize(static_cast<std::size_t>(n));
        static constexpr std::string_view kDeleted = " (deleted)";
        if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
        entry.names.push_back(file_name(target, false));
        entry.exe_readable = true;
    }
    entry.names.push_back(entry.comm);
    if (const auto cmdline = read_small_file(dir + "/cmdline"); cmdline && !cmdline->empty()) {
        const std::string argv0 = cmdline->substr(0, cmdline->find('\0'));
        if (!argv0.empty()) entry.names.push_back(file_name(argv0, true));
    }
    return entry;
}

// pid -> entry for every live process.
std::expected<std::map<pid_t, ProcessEntry>, std::string> scan_processes() {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), &::closedir);
    if (!dir) return std::unexpected(last_os_error_text());
    std::map<pid_t, ProcessEntry> table;
    for (;;) {
        errno = 0;
        const dirent* item = ::readdir(dir.get());
        if (item == nullptr) {
            if (errno != 0) return std::unexpected(last_os_error_text());
            break;
        }
        char* end = nullptr;
        const long pid = std::strtol(item->d_name, &end, 10);
        if (pid <= 0 || end == item->d_name || *end != '\0') continue;
        // A process that ends during the scan simply is not there.
        if (auto entry = read_process(static_cast<pid_t>(pid)))
            table.emplace(static_cast<pid_t>(pid), std::move(*entry));
    }
    return table;
}

// A comm cut at the kernel's limit may be the beginning of a longer `wanted` name.
bool truncated_comm_may_be(const ProcessEntry& entry, const std::string& wanted) {
    return !entry.exe_readable && entry.comm.size() == kCommLength && wanted.size() > kCommLength &&
           wanted.starts_with(lower(entry.comm));
}

bool named_exactly(const ProcessEntry& entry, const std::string& wanted) {
    for (const auto& name : entry.names) {
        if (lower(name) == wanted) return true;
    }
    return truncated_comm_may_be(entry, wanted);
}

}  // namespace

std::expected<std::vector<std::string>, std::string> process_listing(std::string_view image_name) {
    const auto table = scan_processes();
    if (!table) return std::unexpected(table.error());
    // As the image-name filter of the Windows tool: only processes whose image name is exactly
    // the one asked for (letters in either case) are listed, so that the query and kill_image
    // always agree on which processes there are ("xotclient.exe.bak" is not "otclient.exe").
    const std::string wanted = lower(image_name);
    std::vector<std::string> texts;
    for (const auto& [pid, entry] : *table) {
        if (named_exactly(entry, wanted)) texts.emplace_back(image_name);
    }
    return texts;
}

std::expected<int, std::string> kill_image(std::string_view image_name) {
    auto table = scan_processes();
    if (!table) return std::unexpected(table.error());
    const std::string wanted = lower(image_name);

    // Never the launcher itself, nor what it runs under: it must live to answer the call.
    std::set<pid_t> spared;
    for (pid_t pid = ::getpid(); pid > 0 && spared.insert(pid).second;) {
        const auto it = table->find(pid);
        pid = it == table->end() ? 0 : it->second.parent;
    }

    std::set<pid_t> doomed;
    for (const auto& [pid, entry] : *table) {
        if (!spared.contains(pid) && named_exactly(entry, wanted)) doomed.insert(pid);
    }
    if (doomed.empty()) return 128;

    // Stop the whole tree before ending any of it, so that no member forks a child we
    // have not seen, and no child is handed to another parent before we find it.
    bool refused = false;
    std::set<pid_t> stopped;
    for (int round = 0; round < 64; ++round) {
        for (const pid_t pid : doomed) {
            if (stopped.insert(pid).second && ::kill(pid, SIGSTOP) != 0 && errno != ESRCH) refused = true;
        }
        table = scan_processes();
        if (!table) break;  // what was found is still ended below
        bool grown = false;
        for (bool added = true; added;) {
            added = false;
            for (const auto& [pid, entry] : *table) {
                if (!doomed.contains(pid) && !spared.contains(pid) && doomed.contains(entry.parent)) {
                    doomed.insert(pid);
                    added = grown = true;
                }
            }
        }
        if (!grown) break;
    }
    for (const pid_t pid : doomed) {
        if (::kill(pid, SIGKILL) != 0 && errno != ESRCH) refused = true;
    }
    return refused ? 1 : 0;
}

}  // namespace lunvar::platform
