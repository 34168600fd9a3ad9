// Starting, watching, finding and ending processes: the game, the new launcher, an installer
// and the system tools.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lunvar::platform {

// A started process that has not been waited for yet. Move-only; waiting releases it.
class ChildProcess {
public:
    ChildProcess() = default;
    explicit ChildProcess(std::intptr_t native) : m_native(native) {}
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Blocks without time limit until the process has ended and returns its exit code
    // (on POSIX, 128 + the signal number for a process ended by a signal). Afterwards the
    // object holds nothing, whatever the outcome.
    [[nodiscard]] std::expected<int, std::string> wait();

    [[nodiscard]] bool valid() const { return m_native != kNone; }
    // The process id, for diagnostics and tests.
    [[nodiscard]] std::int64_t id() const;

private:
    static constexpr std::intptr_t kNone = -1;
    void release();
    std::intptr_t m_native = kNone;  // pid on POSIX, process HANDLE on Windows
};

// Starts `program` with `args` (not including the program itself), the launcher's environment
// and standard handles and nothing else it holds open, in `folder` (the launcher's own working
// folder when empty), detached from the launcher: on Windows with CREATE_NO_WINDOW |
// DETACHED_PROCESS, on Linux in a session of its own with default signal handling. This starts
// the game and the new launcher after a self-update; a caller that never waits drops the result.
// A relative `program` is taken relative to the launcher's working folder, never to
// `folder`. Fails with the OS error text when the process cannot be created (on Linux also when
// the file cannot be executed).
[[nodiscard]] std::expected<ChildProcess, std::string> spawn_detached(const std::filesystem::path& program,
                                                                      const std::filesystem::path& folder,
                                                                      std::span<const std::string> args = {});

// Starts `file` through the Windows shell: ShellExecuteW with no owner window, the verb "open",
// `parameters` (UTF-8), no working folder and SW_SHOW. Fails when the shell reports that
// nothing was started (a result of 32 or less); elsewhere there is no such shell and it fails.
[[nodiscard]] std::expected<void, std::string> shell_open(const std::filesystem::path& file,
                                                          std::string_view parameters);

// The texts in which to look for a process image name. On Windows: the standard output
// of `tasklist /FI "IMAGENAME eq {name}" /NH`, raw bytes. On Linux: the name once for every live
// process whose image name is exactly `image_name` in either letter case, the processes that
// kill_image would end (see spawn_posix.cpp for what counts as an image name). Fails with
// the OS error text when the tool cannot be run or its output cannot be read.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> process_listing(std::string_view image_name);

// Ends every process of that image name with its descendants: `taskkill /F /T /IM {name}`
// on Windows, SIGKILL on Linux. Returns the exit code, 0 when all were ended and non-zero
// when none matched (128, as taskkill) or one could not be ended (1). Fails with the OS
// error text when the tool cannot be run or waited for.
[[nodiscard]] std::expected<int, std::string> kill_image(std::string_view image_name);

}  // namespace lunvar::platform
