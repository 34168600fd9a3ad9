// The two locks of a data folder: one launcher per folder (a later start finds the first and
// brings its window to the front) and one writing process per folder. The system drops both
// with the process that holds them, however it ends, and no child ever inherits them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lunvar::platform {

// Held by the one launcher of a data folder. On Linux a lock on "instance.lock" in the folder
// with a Unix socket "instance.sock" beside it; on Windows a named mutex in the session's
// namespace with a small shared record of the window. Move-only.
class InstanceLock {
public:
    InstanceLock();
    InstanceLock(InstanceLock&&) noexcept;
    InstanceLock& operator=(InstanceLock&&) noexcept;
    ~InstanceLock();

    // Takes the lock of `folder` (made if missing) when no other process holds it; nullopt when
    // one does, or when one the system will not let this process see holds it (a launcher
    // started as administrator): neither is ever "alone". Fails with the OS error text when the
    // lock itself cannot be made.
    [[nodiscard]] static std::expected<std::optional<InstanceLock>, std::string> try_take(
        const std::filesystem::path& folder);

    // Starts answering later starts. `answer` runs on a thread of the lock's own for each of them
    // (Linux): true when this process has brought its window to the front or is about to show
    // one, false when it has no window any more. On Windows the later start raises the window
    // itself (see publish_window) and `answer` is never called.
    [[nodiscard]] std::expected<void, std::string> answer_later_starts(std::function<bool()> answer);

    // Windows: makes the window (an HWND) known to later starts, or withdraws it (nullptr) once
    // it is gone. Elsewhere nothing: the answer above says it.
    void publish_window(void* native_window);

    // Lets the lock go now: the next start becomes the launcher. Windows: on the thread that took it.
    void release();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// What a later start learns from the launcher that holds the lock of its folder.
enum class Knock {
    raised,     // its window is in front now (or about to appear): nothing more to do
    no_window,  // it has no window any more: it is finishing work and will end by itself
    no_answer,  // nobody answered (it is starting or ending): ask again
    refused,    // it runs with rights this start lacks (started as administrator): it cannot be reached
};

// A later start: asks the launcher holding `folder`'s lock to bring its window to the front.
[[nodiscard]] Knock knock_on_launcher(const std::filesystem::path& folder);

// Held by the one process that writes a data folder ("writer.lock" in it, locked as a whole).
// Move-only; the lock goes when the object does, or with the process.
class DataFolderLock {
public:
    DataFolderLock();
    DataFolderLock(DataFolderLock&&) noexcept;
    DataFolderLock& operator=(DataFolderLock&&) noexcept;
    ~DataFolderLock();

    // As InstanceLock::try_take: nullopt while another process holds it.
    [[nodiscard]] static std::expected<std::optional<DataFolderLock>, std::string> try_take(
        const std::filesystem::path& folder);

private:
    std::intptr_t m_handle;
};

}  // namespace lunvar::platform
